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
#include "explore/narration.h"
#include "explore/outcome_table.h"
#include "explore/outcome_traces.h"
#include "explore/report_page.h"
#include "ledger/about.h"
#include "ledger/input.h"
#include "ledger/messages.h"
#include "ledger/program_list.h"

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
      "                     schedule drawn step by step and told in words.\n"
      "  --max-states K     stop after K distinct states; the outcomes found\n"
      "                     until then are listed, marked as not all.\n"
      "  --max-memory MB    stop when the search holds MB megabytes (default ");
  PutInt(out, kDefaultMaxMegabytes);
  Put(out,
      "):\n"
      "                     the outcomes found are listed, marked as not all,\n"
      "                     and the exit status is 2.\n"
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
      "While a search runs longer than a second, a line on a terminal's\n"
      "standard error shows how far it is.\n"
      "\n"
      "Exit status: 0 the outcomes were written, whatever the program's own exit\n"
      "statuses in them; 2 bad arguments, an input too large to explore, a search\n"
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

// The line on a terminal's stderr while a search runs: shown after a
// second, redrawn every tenth, and wiped before anything else is written.
struct Progress {
  ledger::ErrorStream err;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point shown;
  bool showing = false;

  static void Tell(void* ctx, const port::sim::SearchCounts& counts, std::int64_t outputs) {
    auto* const p = static_cast<Progress*>(ctx);
    const auto now = std::chrono::steady_clock::now();
    if (now - p->start < std::chrono::seconds(1) ||
        (p->showing && now - p->shown < std::chrono::milliseconds(100))) {
      return;
    }
    const double seconds = std::chrono::duration<double>(now - p->start).count();
    char line[160];
    const int n = std::snprintf(
        line, sizeof line, "\r%s: %lld states, %lld outputs so far, %.0f states/s, %lld MB ",
        kCommand, static_cast<long long>(counts.states), static_cast<long long>(outputs),
        counts.states / seconds, static_cast<long long>(counts.bytes >> 20));
    p->err.write(p->err.ctx, line, static_cast<std::size_t>(std::clamp(n, 0, 159)));
    p->showing = true;
    p->shown = now;
  }

  void Wipe() const {
    if (showing) {
      const std::string blank = "\r" + std::string(79, ' ') + "\r";
      err.write(err.ctx, blank.data(), blank.size());
    }
  }
};

}  // namespace

void PutOutcomes(ledger::Output& out, const Exploration& exploration, std::string_view tail) {
  const std::uint64_t n = exploration.counted ? exploration.distinct : exploration.outcomes.size();
  std::int64_t k = 0;
  for (const Outcome& o : exploration.outcomes) {
    Put(out, "outcome ");
    PutInt(out, ++k);
    Put(out, " of ");
    Put(out, CountText(n, exploration.moreDistinct));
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
  if (exploration.outcomes.size() < n || exploration.moreDistinct) {
    Put(out, "... and ");
    Put(out, CountText(n - exploration.outcomes.size(), exploration.moreDistinct));
    Put(out, " more, not listed (--all lists every one)");
    ledger::EndLine(out);
  }
  Put(out, Counted(n, exploration.moreDistinct, "distinct output"));
  Put(out, " over ");
  Put(out, Counted(exploration.schedules, exploration.moreSchedules, "schedule"));
  Put(out, tail);
  ledger::EndLine(out);
}

namespace {

// The page of --html: the table, and each row's first schedule told.
bool WritePage(ledger::Console& con, const std::string& path, const ledger::Program& target,
               std::string_view input, const Exploration& e, const Table& table,
               std::string_view tail) {
  std::vector<std::vector<NarratedStep>> steps;
  for (const Table::Row& row : table.rows) {
    steps.push_back(Narrate(target, input, row.outcome->path));
  }
  // Outcome 1's steps, which every row is told against: its own row's when
  // it has one.
  std::vector<NarratedStep> first;
  if (!table.rows.empty() && table.rows.front().number == 1) {
    first = steps.front();
  } else if (!e.outcomes.empty()) {
    first = Narrate(target, input, e.outcomes.front().path);
  }
  // The title quotes what the program read, not what came with it in the
  // same read of the stream.
  const std::string_view read =
      input.substr(0, input.size() - std::min(input.size(), ledger::Unread(con.in)));
  const std::string html = ReportPage({target.name, read, tail}, e, table, steps, first);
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

// The traces and the page, if asked for, then the listing. A trace that cannot be
// written does not hold the listing back, but makes the status 2.
int List(ledger::Console& con, const Arguments& a, const ledger::Program& target,
         std::string_view input, const Exploration& e, std::string_view tail,
         int status = ledger::kComplete) {
  const bool traced = !a.traceDir || WriteTraces(con, *a.traceDir, target, input, e.outcomes);
  std::optional<Table> table;  // of the page and of the listing, made once
  if (a.htmlFile || (!a.full && !a.explain)) {
    table = MakeTable(e);
  }
  const bool paged = !a.htmlFile || WritePage(con, *a.htmlFile, target, input, e, *table, tail);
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
    const std::uint64_t n = e.counted ? e.distinct : e.outcomes.size();
    view.rows = a.all || a.page || (n <= kPageRows && !e.moreDistinct);
    view.rowsFrom = a.page ? static_cast<std::size_t>(*a.page - 1) * kPageRows : 0;
    const std::string next =
        a.page ? "--page " + std::to_string(*a.page + 1) + " shows the next page, --all every row"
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
  progress.err = con.err;
  SearchLimits limits;
  limits.list = a.all       ? SIZE_MAX
                : a.full    ? kListed
                : a.page    ? static_cast<std::size_t>(*a.page) * kPageRows
                : a.explain ? static_cast<std::size_t>(*a.explain)
                            : kPageRows;
  limits.maxStates = a.maxStates.value_or(port::sim::kUnbounded);
  limits.timed = a.htmlFile || !(a.full || a.explain);  // only the table marks it
  limits.maxBytes = a.maxMegabytes << 20;
  if (showProgress) {
    limits.progress = Progress::Tell;
    limits.ctx = &progress;
  }
  const Exploration e = ExploreSchedules(target, input.bytes, limits);
  progress.Wipe();
  if (a.explain && e.outcomes.size() < static_cast<std::size_t>(*a.explain)) {
    return Refuse(con, "--explain " + std::to_string(*a.explain) + ": the outcomes found are " +
                           std::to_string(e.outcomes.size()));
  }
  const std::string states = std::to_string(e.counts.states) + " states";
  switch (e.counts.end) {
    case port::sim::SearchEnd::complete:
      return List(con, a, target, input.bytes, e, " (every state explored: " + states + ")");
    case port::sim::SearchEnd::states:
      return List(con, a, target, input.bytes, e,
                  " (cut short at " + states + " by --max-states: not every output)");
    case port::sim::SearchEnd::memory:
    case port::sim::SearchEnd::exploring:
      break;
  }
  ledger::ReportProblem(con, {},
                        "the search reached its memory bound of " + std::to_string(a.maxMegabytes) +
                            " MB (--max-memory): the outcomes listed are not all");
  return List(con, a, target, input.bytes, e,
              " (cut short at " + states + " by --max-memory: not every output)",
              ledger::kSystemFailed);
}

}  // namespace explore
