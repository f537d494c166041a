#include "explore/ledger_explore.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>

#include "explore/input_scan.h"
#include "explore/memory_bound.h"
#include "explore/narration.h"
#include "explore/outcome_table.h"
#include "explore/outcome_traces.h"
#include "explore/progress_line.h"
#include "explore/report_page.h"
#include "ledger/about.h"
#include "ledger/messages.h"
#include "ledger/program_list.h"
#include "port/process_memory.h"
#include "port/terminal.h"

namespace explore {
namespace {

using ledger::Put;
using ledger::PutInt;

constexpr int kRefused = ledger::kSystemFailed;  // bad arguments, or an input too large

constexpr std::string_view kUsageLine =
    "Usage: ledger_explore [--full] [--all | --page N | --explain K] [--html FILE]\n"
    "                      [--max-states K] [--max-memory MB] [--trace DIR]\n"
    "                      PROGRAM < input\n";

// What a search may hold unless --max-memory says otherwise.
constexpr std::int64_t kDefaultMaxMegabytes = 4096;

// Outcomes listed in full unless --all: every one of any input a reader
// would go through by eye; the count and the summary line say how many
// there are.
constexpr std::size_t kListed = 100;

// "direct_ledger, relay_ledger, pooled_ledger or branch_ledger": every program.
std::string ProgramNames() {
  std::string names;
  for (const ledger::ListedProgram& p : ledger::kPrograms) {
    if (!names.empty()) {
      names += &p == std::end(ledger::kPrograms) - 1 ? " or " : ", ";
    }
    names += p.program->name;
  }
  return names;
}

// Each program and the largest input it takes, a line each.
void PutLimits(ledger::Output& out) {
  std::size_t width = 0;
  for (const ledger::ListedProgram& p : ledger::kPrograms) {
    width = std::max(width, p.program->name.size());
  }
  for (const ledger::ListedProgram& p : ledger::kPrograms) {
    const ledger::InputLimits& limits = p.program->limits;
    Put(out, "  ");
    Put(out, p.program->name);
    Put(out, std::string(width + 2 - p.program->name.size(), ' '));
    PutInt(out, limits.transactions);
    Put(out, " transactions");
    if (limits.accounts != ledger::kNoLimit) {
      Put(out, ", ");
      PutInt(out, limits.accounts);
      Put(out, " accounts");
    }
    ledger::EndLine(out);
  }
}

// Rows of the table that one screen holds: more are shown a page at a time,
// when asked for.
constexpr std::size_t kPageRows = 40;

void PutHelp(ledger::Output& out) {
  Put(out, kUsageLine);
  Put(out,
      "\n"
      "Runs PROGRAM on the input under every schedule of its threads: its own\n"
      "logic on a deterministic scheduler, searching every state its threads\n"
      "can reach once. Each distinct output is an outcome; outcomes are ordered\n"
      "by their lines (numbers compared as numbers). Prints them as a table:\n"
      "\n"
      "  PROGRAM: N outcomes over M schedules (every state explored: S states)\n"
      "  the lines every outcome writes, once\n"
      "  one row per outcome: its number, a column for each line that differs\n"
      "    (the field of it that differs, such as the balance), its count of\n"
      "    schedules and the path that replays it\n"
      "  what each line that differs can show (a balance: which amounts so far\n"
      "    it holds and which it leaves out)\n"
      "\n"
      "The row marked \"<- timed\" is what a run gives when every step is\n"
      "instant and every hold lasts exactly 10 ms, as on a quiet machine. A\n"
      "schedule is one sequence of choices of the thread that goes on where\n"
      "more than one could, as PATH gives them: a count of schedules counts\n"
      "the ways to an outcome, not how likely it is on real threads. With\n"
      "more than ");
  PutInt(out, static_cast<std::int64_t>(kPageRows));
  Put(out,
      " outcomes, the rows are shown a page at a time, when\n"
      "asked for (--page, --all); the summary is shown either way. With --full,\n"
      "each outcome is listed whole instead:\n"
      "\n"
      "  outcome K of N: S schedules, replay with LEDGER_SIM_PATH=PATH\n"
      "  <the program's standard output, as it is>\n"
      "  stderr: <its standard error line, when it wrote one>\n"
      "  exit status: <its exit status, when it is not 0>\n"
      "\n"
      "and last \"N distinct outputs over M schedules\", followed by\n"
      "\" (every state explored: S states)\" or by what cut the search short.\n"
      "\n"
      "The input is read first, as PROGRAM reads it: up to its terminating 0\n"
      "(branch_ledger: the pair whose amount is 0) or its first bad input, and\n"
      "nothing after; a regular file on stdin is left just after the last byte\n"
      "used.\n"
      "\n"
      "Options:\n"
      "  --full             list each outcome's whole output, not the table.\n"
      "  --all              show every row of the table, or with --full list\n"
      "                     every outcome; without it --full lists the first ");
  PutInt(out, static_cast<std::int64_t>(kListed));
  Put(out,
      ",\n"
      "                     then how many more there are.\n"
      "  --page N           show the table's rows of page N (");
  PutInt(out, static_cast<std::int64_t>(kPageRows));
  Put(out,
      " rows a page).\n"
      "  --explain K        tell outcome K's first schedule in steps, one each\n"
      "                     time a thread takes the turn, and mark where it\n"
      "                     parts from outcome 1's.\n"
      "  --html FILE        also write the outcomes as one page for a browser,\n"
      "                     with no network: the table, and each row's\n"
      "                     schedule drawn step by step and told in words;\n"
      "                     at most ");
  PutInt(out, static_cast<std::int64_t>(kPageBytes >> 20));
  Put(out,
      " MB, past which it keeps the summary, the\n"
      "                     timed row's steps and the rows that fit, and says\n"
      "                     what it left out.\n"
      "  --max-states K     stop after K distinct states; the outcomes found\n"
      "                     until then are listed, marked as not all.\n"
      "  --max-memory MB    hold at most MB megabytes in all, and ");
  PutInt(out, kMarginBytes >> 20);
  Put(out,
      " more at the\n"
      "                     peak (default ");
  PutInt(out, kDefaultMaxMegabytes);
  Put(out,
      "): the search, the listing, the\n"
      "                     table and the page each stop at a share of it;\n"
      "                     the outcomes found are listed, what was left out\n"
      "                     is said, and the exit status is 2.\n"
      "  --trace DIR        write the trace of each listed outcome's first\n"
      "                     schedule, in the scheduler's virtual time, to\n"
      "                     DIR/outcome-K.json (DIR made if need be), for\n"
      "                     ledger_timeline; the format is that of LEDGER_TRACE.\n");
  ledger::PutCommonOptions(out, 21);
  Put(out,
      "\n"
      "LEDGER_SIM_PATH=PATH ledger_explore PROGRAM < input runs only the schedule\n"
      "PATH of a row or header, which must be a whole schedule of the input, and\n"
      "lists its output whole, as --full does.\n"
      "\n"
      "PROGRAM is one of these; an input larger than it takes is refused, its\n"
      "states being too many to search:\n");
  PutLimits(out);
  Put(out,
      "While a run lasts longer than a second, a line on a terminal's standard\n"
      "error shows how far it is, in each of its phases.\n"
      "\n"
      "Exit status: 0 the outcomes were written, whatever the program's own exit\n"
      "statuses in them; 2 bad arguments, an input too large to explore, a run\n"
      "that reached --max-memory, a path that is not a schedule of the input, a\n"
      "trace or page that could not be written (the outcomes are still listed), or\n"
      "a read or write of a standard stream that failed.\n");
  ledger::PutManualPage(out, kCommand);
}

struct Arguments {
  const ledger::Program* target = nullptr;
  std::optional<std::int64_t> maxStates;
  std::int64_t maxMegabytes = kDefaultMaxMegabytes;
  std::optional<std::string> traceDir;
  std::optional<std::string> htmlFile;
  bool all = false;
  bool full = false;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> explain;
  bool help = false;
  bool version = false;
  std::string problem;  // empty when the arguments are good
};

std::optional<std::int64_t> PositiveCount(std::string_view text) {
  std::int64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size() || n < 1) {
    return std::nullopt;
  }
  return n;
}

// The value of an option given as "--name value" or "--name=value": true
// when arg is that option, with value set, or problem when it lacks one.
bool OptionValue(std::span<const std::string_view> args, std::size_t& i, std::string_view name,
                 std::string_view& value, std::string& problem) {
  const std::string_view arg = args[i];
  if (!arg.starts_with(name) || (arg.size() > name.size() && arg[name.size()] != '=')) {
    return false;
  }
  if (arg.size() > name.size()) {
    value = arg.substr(name.size() + 1);
  } else if (i + 1 < args.size()) {
    value = args[++i];
  } else {
    problem = std::string(name) + " needs a value";
  }
  return true;
}

Arguments Parse(std::span<const std::string_view> args) {
  Arguments a;
  for (std::size_t i = 0; i < args.size() && a.problem.empty(); ++i) {
    const std::string_view arg = args[i];
    std::string_view value;
    if (arg == "--help" || arg == "-h" || arg == "--version") {
      a.help = a.help || arg != "--version";
      a.version = a.version || arg == "--version";
    } else if (arg == "--all") {
      a.all = true;
    } else if (OptionValue(args, i, "--explain", value, a.problem)) {
      a.explain = PositiveCount(value);
      if (a.problem.empty() && (!a.explain || *a.explain > (std::int64_t{1} << 40))) {
        a.problem =
            "--explain needs an outcome's number, 1 or more, not " + ledger::Quoted(value, 32);
      }
    } else if (arg == "--full") {
      a.full = true;
    } else if (OptionValue(args, i, "--page", value, a.problem)) {
      a.page = PositiveCount(value);
      if (a.problem.empty() && (!a.page || *a.page > (std::int64_t{1} << 40))) {
        a.problem = "--page needs a page number, 1 or more, not " + ledger::Quoted(value, 32);
      }
    } else if (OptionValue(args, i, "--max-states", value, a.problem)) {
      a.maxStates = PositiveCount(value);
      if (a.problem.empty() && !a.maxStates) {
        a.problem = "--max-states needs a count of 1 or more, not " + ledger::Quoted(value, 32);
      }
    } else if (OptionValue(args, i, "--max-memory", value, a.problem)) {
      const std::optional<std::int64_t> mb = PositiveCount(value);
      if (a.problem.empty() && (!mb || *mb > (std::int64_t{1} << 40))) {
        a.problem = "--max-memory needs megabytes, 1 or more, not " + ledger::Quoted(value, 32);
      }
      a.maxMegabytes = mb.value_or(kDefaultMaxMegabytes);
    } else if (OptionValue(args, i, "--html", value, a.problem)) {
      a.htmlFile = std::string(value);
      if (a.problem.empty() && value.empty()) {
        a.problem = "--html needs a file";
      }
    } else if (OptionValue(args, i, "--trace", value, a.problem)) {
      a.traceDir = std::string(value);
      if (a.problem.empty() && value.empty()) {
        a.problem = "--trace needs a directory";
      }
    } else if (arg.starts_with("-")) {
      a.problem = "unknown option " + ledger::Quoted(arg, 32);
    } else if (a.target != nullptr) {
      a.problem = "one program only, not also " + ledger::Quoted(arg, 32);
    } else if ((a.target = ledger::FindProgram(arg)) == nullptr) {
      a.problem = "unknown program " + ledger::Quoted(arg, 32) + " (" + ProgramNames() + ")";
    }
  }
  const int listings = (a.all ? 1 : 0) + (a.page ? 1 : 0) + (a.explain ? 1 : 0);
  if (a.problem.empty() && listings > 1) {
    a.problem = "--all, --page and --explain: choose one";
  } else if (a.problem.empty() && a.full && (a.page || a.explain)) {
    a.problem =
        a.page ? "--page shows the table, not --full" : "--explain tells one outcome, not --full";
  }
  if (a.problem.empty() && a.target == nullptr && !a.help && !a.version) {
    a.problem = "which program? (" + ProgramNames() + ")";
  }
  return a;
}

int Refuse(ledger::Console& con, std::string_view problem) {
  ledger::ReportProblem(con, {}, problem);
  return ledger::Finish(con, kRefused);
}

// The line on a terminal's stderr while the tool works (progress_line.h),
// with figures that move in every phase, first where a narrow terminal
// keeps them: the search's states and runs, the counting's steps, the
// listing's outcomes, the table's and the page's rows; and always the
// memory the process holds.
struct Progress {
  ProgressLine line;

  void Show(const std::string& what) {
    ShowProgress(line, kCommand, what + ", " + MegabytesOf(port::ResidentBytes()));
  }

  static void Tell(void* ctx, const ExploreProgress& at) {
    auto* const p = static_cast<Progress*>(ctx);
    switch (at.phase) {
      case ExploreProgress::Phase::search:
        p->Show("searching: " + CountOf(at.counts.states, "state") + ", " +
                CountOf(at.counts.runs, "run") + ", " + CountOf(at.outputs, "output"));
        break;
      case ExploreProgress::Phase::count:
        p->Show("counting outputs: " + CountOf(static_cast<std::int64_t>(at.expanded), "step"));
        break;
      case ExploreProgress::Phase::list:
        p->Show("listing: " + std::to_string(at.listed) +
                (at.outcomes != 0
                     ? " of " + CountOf(static_cast<std::int64_t>(at.outcomes), "outcome")
                     : std::string(at.listed == 1 ? " outcome" : " outcomes")));
        break;
    }
  }

  static void TellPhase(void* ctx, std::string_view phase, std::uint64_t done, std::uint64_t of) {
    static_cast<Progress*>(ctx)->Show(std::string(phase) + ": " + std::to_string(done) + " of " +
                                      CountOf(static_cast<std::int64_t>(of), "row"));
  }
};

// The outcomes of a --full listing written as the listing finds them, once
// their count is known; while it is not (a count cut short), kept until the
// listing ends, for the headers' "of N".
struct Streamed {
  ledger::Output* out = nullptr;
  MemoryBound* bound = nullptr;
  std::uint64_t written = 0;
  std::vector<Outcome> kept;
  bool cut = false;  // kept no more, for want of memory
  Progress* progress = nullptr;

  static bool Take(void* ctx, const Exploration& counts, Outcome&& o) {
    auto* const s = static_cast<Streamed*>(ctx);
    if (!counts.counted) {
      if (!Room(*s->bound, kWholeShare)) {
        s->cut = true;
        return false;
      }
      s->kept.push_back(std::move(o));
      return true;
    }
    PutOutcome(*s->out, ++s->written, CountText(counts.distinct, counts.moreDistinct), o);
    return s->out->error == 0;  // a reader gone: nothing more to write
  }
};

}  // namespace

void PutOutcome(ledger::Output& out, std::uint64_t k, std::string_view of, const Outcome& o) {
  Put(out, "outcome ");
  Put(out, CountText(k, false));
  Put(out, " of ");
  Put(out, of);
  Put(out, ": ");
  Put(out, Counted(o.schedules, o.moreSchedules, "schedule"));
  Put(out, ", replay with LEDGER_SIM_PATH=");
  Put(out, port::sim::PathText(o.path));
  ledger::EndLine(out);
  // A header starts every outcome on a line of its own.
  Put(out, o.output.out);
  if (!o.output.out.empty() && !o.output.out.ends_with('\n')) {
    ledger::EndLine(out);
  }
  if (!o.output.err.empty()) {
    Put(out, "stderr: ");
    Put(out, o.output.err);
    if (!o.output.err.ends_with('\n')) {
      ledger::EndLine(out);
    }
  }
  if (o.output.status != 0) {
    Put(out, "exit status: ");
    PutInt(out, o.output.status);
    ledger::EndLine(out);
  }
}

void PutOutcomesEnd(ledger::Output& out, const Exploration& exploration, std::uint64_t listed,
                    std::string_view tail) {
  const std::uint64_t n = exploration.counted ? exploration.distinct : listed;
  if (listed < n || exploration.moreDistinct) {
    Put(out, "... and ");
    Put(out, CountText(n - listed, exploration.moreDistinct));
    Put(out, exploration.listCut ? " more, not listed (the memory bound, --max-memory, was reached)"
                                 : " more, not listed (--all lists every one)");
    ledger::EndLine(out);
  }
  Put(out, Counted(n, exploration.moreDistinct, "distinct output"));
  Put(out, " over ");
  Put(out, Counted(exploration.schedules, exploration.moreSchedules, "schedule"));
  Put(out, tail);
  ledger::EndLine(out);
}

void PutOutcomes(ledger::Output& out, const Exploration& exploration, std::string_view tail) {
  const std::uint64_t n = exploration.counted ? exploration.distinct : exploration.outcomes.size();
  std::uint64_t k = 0;
  for (const Outcome& o : exploration.outcomes) {
    PutOutcome(out, ++k, CountText(n, exploration.moreDistinct), o);
  }
  PutOutcomesEnd(out, exploration, exploration.outcomes.size(), tail);
}

namespace {

// The page of --html: the table, and as many rows' first schedules told as
// the page's size bound (report_page.h) and the memory have room for.
bool WritePage(ledger::Console& con, const std::string& path, const ledger::Program& target,
               std::string_view input, const Exploration& e, const Table& table,
               std::string_view tail, const PhaseWatch& watch) {
  // Outcome 1's steps, which every row is told against.
  std::vector<NarratedStep> first;
  if (!e.outcomes.empty()) {
    first = Narrate(target, input, e.outcomes.front().path);
  }
  const auto narrate = [&](const Table::Row& row) {
    return Narrate(target, input, row.outcome->path);
  };
  const std::string html = ReportPage({target.name, input, tail}, e, table, narrate, first, &watch);
  port::OutputFile file;
  if (!OpenWritten(con, "the page file", path, file)) {
    return false;
  }
  const bool written = port::WriteOutputFile(file, html.data(), html.size());
  const int error = errno != 0 ? errno : EIO;
  port::CloseOutputFile(file);
  if (!written) {
    ledger::ReportFileProblem(con, "cannot write the page file", path, error);
  }
  return written;
}

// The line that says a phase after the search stopped at the bound.
void ReportBound(ledger::Console& con, std::string_view phase, std::int64_t megabytes,
                 std::string_view what) {
  ledger::ReportProblem(con, {},
                        std::string(phase) + " reached the memory bound of " +
                            std::to_string(megabytes) + " MB (--max-memory): " + std::string(what));
}

// The traces and the page, if asked for, then the listing. A trace that cannot be
// written does not hold the listing back, but makes the status 2, as a
// phase stopped at the memory bound does.
int List(ledger::Console& con, const Arguments& a, const ledger::Program& target,
         std::string_view input, const Exploration& e, std::string_view tail,
         int status = ledger::kComplete, const PhaseWatch& watch = {}) {
  const bool traced = !a.traceDir || WriteTraces(con, *a.traceDir, target, input, e.outcomes);
  const std::uint64_t n = e.counted ? e.distinct : e.outcomes.size();
  if (e.listCut) {
    ReportBound(con, "the listing", a.maxMegabytes,
                std::to_string(e.outcomes.size()) + " of " + CountText(n, e.moreDistinct) +
                    " outcomes listed");
    status = ledger::kSystemFailed;
  }
  std::optional<Table> table;  // of the page and of the listing, made once
  if (a.htmlFile || (!a.full && !a.explain)) {
    table = MakeTable(e, &watch);
    if (table->rowsCut) {
      ReportBound(con, "the table", a.maxMegabytes,
                  "its rows stop at " + std::to_string(table->rows.size()) + " of " +
                      CountText(n, e.moreDistinct));
      status = ledger::kSystemFailed;
    }
  }
  bool paged = true;
  if (a.htmlFile) {
    const bool reached = watch.bound != nullptr && watch.bound->reached;
    paged = WritePage(con, *a.htmlFile, target, input, e, *table, tail, watch);
    if (!reached && watch.bound != nullptr && watch.bound->reached) {
      ReportBound(con, "the page", a.maxMegabytes, "it says what it left out");
      status = ledger::kSystemFailed;
    }
  }
  if (a.full) {
    PutOutcomes(con.out, e, tail);
  } else if (a.explain) {
    const auto k = static_cast<std::size_t>(*a.explain - 1);
    const std::vector<NarratedStep> steps = Narrate(target, input, e.outcomes[k].path);
    const std::vector<NarratedStep> first =
        k == 0 ? steps : Narrate(target, input, e.outcomes.front().path);
    PutExplanation(con.out, target.name, e, k, steps, first);
  } else {
    TableView view;
    view.program = target.name;
    view.tail = tail;
    view.rows = a.all || a.page || (n <= kPageRows && !e.moreDistinct);
    view.rowsFrom = a.page ? static_cast<std::size_t>(*a.page - 1) * kPageRows : 0;
    const std::string next =
        table->rowsCut || e.listCut ? std::string("the memory bound, --max-memory, was reached")
        : a.page ? "--page " + std::to_string(*a.page + 1) + " shows the next page, --all every row"
                 : "--page 1 shows the first " + std::to_string(kPageRows) + ", --all every row";
    view.moreHint = next;
    PutTable(con.out, e, *table, view);
  }
  return ledger::Finish(con, traced && paged ? status : ledger::kSystemFailed);
}

}  // namespace

int Main(std::span<const std::string_view> args, ledger::Console& con, const char* simPath,
         bool showProgress) {
  con.program = kCommand;
  const Arguments a = Parse(args);
  if (!a.problem.empty()) {
    ledger::ReportProblem(con, {}, a.problem);
    const int status = ledger::Finish(con, kRefused);
    con.err.write(con.err.ctx, kUsageLine.data(), kUsageLine.size());
    return status;
  }
  if (a.help || a.version) {
    if (a.help) {
      PutHelp(con.out);
    } else {
      ledger::PutVersion(con.out, kCommand);
    }
    return ledger::Finish(con, ledger::kComplete);
  }
  const ledger::Program& target = *a.target;
  std::optional<port::sim::Schedule> replay;
  if (simPath != nullptr) {
    replay = port::sim::ReplayOf(simPath);
    if (!replay) {
      return Refuse(con, "LEDGER_SIM_PATH=" + ledger::Quoted(simPath, 64) +
                             " is not a schedule's path (numbers joined by dots, as 0.1.1.0)");
    }
  }

  // A directory that cannot be made stops the run before it reads anything.
  if (a.traceDir && !MakeTraceDirectory(con, *a.traceDir)) {
    return ledger::Finish(con, kRefused);
  }

  const ScannedInput input = ScanInput(con, target, target.limits);
  if (con.in.error != 0) {
    ledger::ReportStreamFailure(con);
    return ledger::Finish(con, ledger::kSystemFailed);
  }
  const std::string name(target.name);
  if (input.overLimit) {
    const bool accounts = input.accounts > target.limits.accounts;
    return Refuse(
        con, "a " + name + " input of more than " +
                 std::to_string(accounts ? target.limits.accounts : target.limits.transactions) +
                 (accounts ? " accounts" : " transactions") +
                 " has too many states to search in reasonable time");
  }

  if (replay) {
    const std::string problem = PathProblem(target, input.bytes, replay->path);
    if (!problem.empty()) {
      return Refuse(con, "LEDGER_SIM_PATH=" + ledger::Quoted(simPath, 64) +
                             " is not a schedule of this " + name + " input: " + problem);
    }
    ScheduledRun run = RunSchedule(target, input.bytes, *replay);
    Exploration one;
    one.outcomes.push_back({std::move(run.output), 1, false, port::sim::PathOf(run.report)});
    one.schedules = 1;
    one.distinct = 1;
    one.counted = true;
    one.complete = true;
    Arguments whole = a;  // one run's output is read best as it is
    whole.full = true;
    return List(con, whole, target, input.bytes, one, " (the one LEDGER_SIM_PATH names)");
  }

  Progress progress;
  // Put back as the run ends, whichever way it does.
  struct Unwipe {
    Progress* progress = nullptr;
    ledger::Console& con;
    ~Unwipe() {
      if (progress != nullptr) {
        EndWipeBeforeWrites(progress->line, con.out, con.err);
        EndProgress(progress->line);
      }
    }
  } unwipe{nullptr, con};
  if (showProgress) {
    BeginProgress(progress.line, con.err, port::StderrColumns());
    WipeBeforeWrites(progress.line, con.out, con.err);
    unwipe.progress = &progress;
  }
  MemoryBound bound = BoundOf(a.maxMegabytes << 20);
  PhaseWatch watch;
  watch.bound = &bound;
  if (showProgress) {
    watch.progress = Progress::TellPhase;
    watch.ctx = &progress;
  }
  SearchLimits limits;
  limits.list = a.all       ? SIZE_MAX
                : a.full    ? kListed
                : a.page    ? static_cast<std::size_t>(*a.page) * kPageRows
                : a.explain ? static_cast<std::size_t>(*a.explain)
                            : kPageRows;
  limits.maxStates = a.maxStates.value_or(port::sim::kUnbounded);
  limits.timed = a.htmlFile || !(a.full || a.explain);  // only the table marks it
  // The search's and the listing's own estimates, within the listing's
  // share; the process's memory is what stops them first.
  limits.maxBytes = (a.maxMegabytes << 20) / 1000 * kListingShare;
  limits.bound = &bound;
  if (showProgress) {
    limits.progress = Progress::Tell;
  }
  limits.ctx = &progress;
  // A whole listing alone is written as it is found: nothing of it is kept.
  Streamed streamed;
  streamed.out = &con.out;
  streamed.bound = &bound;
  const bool streaming = a.full && !a.traceDir && !a.htmlFile;
  if (streaming) {
    limits.take = Streamed::Take;
    limits.ctx = &streamed;
    if (showProgress) {
      limits.progress = [](void* ctx, const ExploreProgress& at) {
        Progress::Tell(static_cast<Streamed*>(ctx)->progress, at);
      };
      streamed.progress = &progress;
    }
  } else if (a.full || a.explain) {
    limits.keptShare = kWholeShare;  // nothing is made of them but the listing
  }
  Exploration e = ExploreSchedules(target, input.bytes, limits);
  if (streaming && !streamed.kept.empty()) {
    e.outcomes = std::move(streamed.kept);
  }
  e.listCut = e.listCut || streamed.cut;
  if (a.explain && e.outcomes.size() < static_cast<std::size_t>(*a.explain)) {
    return Refuse(con, "--explain " + std::to_string(*a.explain) + ": the outcomes found are " +
                           std::to_string(e.outcomes.size()));
  }
  const std::string states = std::to_string(e.counts.states) + " states";
  std::string tail;
  int status = ledger::kComplete;
  switch (e.counts.end) {
    case port::sim::SearchEnd::complete:
      tail = " (every state explored: " + states + ")";
      break;
    case port::sim::SearchEnd::states:
      tail = " (cut short at " + states + " by --max-states: not every output)";
      break;
    case port::sim::SearchEnd::memory:
    case port::sim::SearchEnd::exploring:
      ledger::ReportProblem(con, {},
                            "the search reached its memory bound of " +
                                std::to_string(a.maxMegabytes) +
                                " MB (--max-memory): the outcomes listed are not all");
      tail = " (cut short at " + states + " by --max-memory: not every output)";
      status = ledger::kSystemFailed;
      break;
  }
  if (streaming && streamed.written > 0) {
    PutOutcomesEnd(con.out, e, streamed.written, tail);
    return ledger::Finish(con, status);
  }
  return List(con, a, target, input.bytes, e, tail, status, watch);
}

}  // namespace explore
