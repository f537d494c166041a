#include "explore/ledger_explore.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>

#include "explore/decided.h"
#include "explore/input_scan.h"
#include "explore/memory_bound.h"
#include "explore/narration.h"
#include "explore/outcome_table.h"
#include "explore/outcome_traces.h"
#include "explore/play_page.h"
#include "explore/progress_line.h"
#include "explore/report_page.h"
#include "ledger/about.h"
#include "ledger/input.h"
#include "ledger/messages.h"
#include "ledger/program_list.h"
#include "port/process.h"
#include "port/process_memory.h"
#include "port/terminal.h"

namespace explore {
namespace {

using ledger::Put;
using ledger::PutInt;

constexpr int kRefused = ledger::kSystemFailed;  // bad arguments, or an input too large
// A real run gave an output that no outcome has: the search missed it.
constexpr int kExplorerFault = 3;

// The most real runs --runs takes: each is a process, run one after another.
constexpr std::int64_t kMostRuns = 100000;
// The most --page, --explain, --max-states or --max-memory takes.
constexpr std::int64_t kMostCount = std::int64_t{1} << 40;

constexpr std::string_view kUsageLine =
    "Usage: ledger_explore [--full] [--all | --page N | --explain K] [--html FILE]\n"
    "                      [--play FILE] [--max-states K] [--max-memory MB]\n"
    "                      [--trace DIR] [--runs N] PROGRAM < input\n";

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
      // The last entry is recognised by its address in the array, so p has to stay a reference: a
      // copy would never match, and the list would end in a comma instead of "or".
      names += &p == std::end(ledger::kPrograms) - 1 ? " or " : ", ";
    }
    names += p.program->name;
  }
  return names;
}

// Each program and the largest input it takes, a line each.
void PutLimits(ledger::Output& out) {
  // The longest name is found first, so that the second loop can start every limit in the same
  // column.
  std::size_t width = 0;
  for (const ledger::ListedProgram& p : ledger::kPrograms) {
    width = std::max(width, p.program->name.size());
  }
  for (const ledger::ListedProgram& p : ledger::kPrograms) {
    const ledger::InputLimits& limits = p.program->limits;
    Put(out, "  ");
    Put(out, p.program->name);
    // The padding is at least 2, since width is the largest size. With a longest name of 13
    // letters, that name gets 2 spaces and one of 12 letters gets 3.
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
      "    it holds and which it leaves out, in the schedules that print it)\n"
      "\n"
      "The row marked \"<- timed\" is what a run gives when every step is\n"
      "instant and every hold lasts exactly 10 ms, ties to the thread made\n"
      "first; --runs counts what real runs give. A search cut short says how\n"
      "many outcomes it found, and that there may be more. A schedule is one\n"
      "sequence of choices of the thread that goes on where more than one\n"
      "could, as PATH gives them: a count of schedules counts the ways to an\n"
      "outcome, not how likely it is on real threads. With\n"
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
      "                     time a thread takes the turn (each update's read\n"
      "                     and write, and its account's lock), and mark\n"
      "                     where it parts from outcome 1's; then how many\n"
      "                     outcomes are still possible after each step, and\n"
      "                     the step at which the outcome was decided.\n"
      "  --html FILE        also write the outcomes as one page for a browser,\n"
      "                     with no network: the table, and each row's\n"
      "                     schedule drawn step by step and told in words;\n"
      "                     at most ");
  PutInt(out, static_cast<std::int64_t>(kPageBytes >> 20));
  Put(out,
      " MB, past which it keeps the summary, the\n"
      "                     timed row's steps and the rows that fit, and says\n"
      "                     what it left out.\n"
      "  --play FILE        also write a page on which you play the scheduler:\n"
      "                     choose which thread goes on, step by step, and see\n"
      "                     the outcomes still possible (an input of more than\n"
      "                     250000 states plays one schedule alone).\n"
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
      "                     schedule, in the scheduler's virtual time (a line\n"
      "                     no earlier than the writes it shows), to\n"
      "                     DIR/outcome-K.json (DIR made if need be), for\n"
      "                     ledger_timeline; the format is that of LEDGER_TRACE.\n"
      "  --runs N           also run PROGRAM itself N times (the program installed\n"
      "                     beside ledger_explore, a process each, on this\n"
      "                     machine's threads and clock) on the same input; the\n"
      "                     table counts the real runs that gave each outcome.\n");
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
      "that reached --max-memory, a path that is not a schedule of the input, an\n"
      "outcome to explain or a page that is not there, a program that --runs could\n"
      "not run, a trace directory that could not be made, a trace or page that\n"
      "could not be written (the outcomes are still listed), or a read or write of\n"
      "a standard stream that failed; 3 a real run (--runs) gave an output that is\n"
      "in no outcome, a fault of ledger_explore (the outcomes are still listed).\n");
  ledger::PutManualPage(out, kCommand);
}

struct Arguments {
  const ledger::Program* target = nullptr;
  std::optional<std::int64_t> maxStates;
  std::int64_t maxMegabytes = kDefaultMaxMegabytes;
  std::optional<std::string> traceDir;
  std::optional<std::string> htmlFile;
  std::optional<std::string> playFile;
  bool all = false;
  bool full = false;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> explain;
  std::optional<std::int64_t> runs;
  bool help = false;
  bool version = false;
  std::string problem;  // empty when the arguments are good
};

// The count an option gives, from 1 to most; else problem says what is
// wrong with it: "--page needs a page number, 1 or more, not "x"" (needs
// says what it needs), or
// "--page 2000000000000 is too large (at most 1099511627776)".
std::optional<std::int64_t> CountValue(std::string_view option, std::string_view value,
                                       std::string_view needs, std::int64_t most,
                                       std::string& problem) {
  std::int64_t n = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
  const bool digits = end == value.data() + value.size() && !value.empty() && value[0] != '-';
  if (digits && (error == std::errc::result_out_of_range || (error == std::errc() && n > most))) {
    problem = std::string(option) + " " + ledger::Quoted(value, 32) + " is too large (at most " +
              std::to_string(most) + ")";
    return std::nullopt;
  }
  if (error != std::errc() || !digits || n < 1) {
    problem =
        std::string(option) + " needs " + std::string(needs) + ", not " + ledger::Quoted(value, 32);
    return std::nullopt;
  }
  return n;
}

// The value of an option given as "--name value" or "--name=value": true
// when arg is that option, with value set, or problem when it lacks one.
bool OptionValue(std::span<const std::string_view> args, std::size_t& i, std::string_view name,
                 std::string_view& value, std::string& problem) {
  const std::string_view arg = args[i];
  // The name must be followed by the end of the argument or by "=", so "--pages" is not taken for
  // "--page".
  if (!arg.starts_with(name) || (arg.size() > name.size() && arg[name.size()] != '=')) {
    return false;
  }
  if (arg.size() > name.size()) {
    // "--page=" gives an empty value and no problem here; Parse turns an empty value down for each
    // option it reads this way.
    value = arg.substr(name.size() + 1);
  } else if (i + 1 < args.size()) {
    // Moves the caller's index too, so that Parse's loop does not read the value as an argument of
    // its own. The next argument is taken whatever it looks like: in "--page --all" the value is
    // "--all", which is then refused as a page number.
    value = args[++i];
  } else {
    problem = std::string(name) + " needs a value";
  }
  return true;
}

Arguments Parse(std::span<const std::string_view> args) {
  Arguments a;
  // --help and --version wherever they are, the first of them, whatever
  // else is given: as the standard tools do.
  for (const std::string_view arg : args) {
    if (arg == "--help" || arg == "-h" || arg == "--version") {
      a.help = arg != "--version";
      a.version = arg == "--version";
      return a;
    }
  }
  for (std::size_t i = 0; i < args.size() && a.problem.empty(); ++i) {
    const std::string_view arg = args[i];
    std::string_view value;
    if (arg == "--all") {
      a.all = true;
    } else if (OptionValue(args, i, "--explain", value, a.problem)) {
      if (a.problem.empty()) {
        a.explain =
            CountValue("--explain", value, "an outcome's number, 1 or more", kMostCount, a.problem);
      }
    } else if (arg == "--full") {
      a.full = true;
    } else if (OptionValue(args, i, "--page", value, a.problem)) {
      if (a.problem.empty()) {
        a.page = CountValue("--page", value, "a page number, 1 or more", kMostCount, a.problem);
      }
    } else if (OptionValue(args, i, "--max-states", value, a.problem)) {
      if (a.problem.empty()) {
        a.maxStates =
            CountValue("--max-states", value, "a count of 1 or more", kMostCount, a.problem);
      }
    } else if (OptionValue(args, i, "--max-memory", value, a.problem)) {
      if (a.problem.empty()) {
        a.maxMegabytes =
            CountValue("--max-memory", value, "megabytes, 1 or more", kMostCount, a.problem)
                .value_or(kDefaultMaxMegabytes);
      }
    } else if (OptionValue(args, i, "--runs", value, a.problem)) {
      if (a.problem.empty()) {
        a.runs = CountValue("--runs", value, "a count of 1 or more", kMostRuns, a.problem);
      }
    } else if (OptionValue(args, i, "--html", value, a.problem)) {
      a.htmlFile = std::string(value);
      if (a.problem.empty() && value.empty()) {
        a.problem = "--html needs a file";
      }
    } else if (OptionValue(args, i, "--play", value, a.problem)) {
      a.playFile = std::string(value);
      if (a.problem.empty() && value.empty()) {
        a.problem = "--play needs a file";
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
  if (a.problem.empty() && a.target == nullptr) {
    a.problem = "which program? (" + ProgramNames() + ")";
  }
  return a;
}

// Ends a run that had well-formed arguments but cannot go on. Unlike the branch for bad arguments
// in Main, it does not add the usage line. Callers return its result as the exit status.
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

// The outcomes of a --full listing written as the listing finds them. It
// hands them on only once every state was explored and every outcome
// counted, for the headers' "of N"; else it keeps them itself, the finished
// runs' outputs merged in, and List writes them.
struct Streamed {
  ledger::Output* out = nullptr;
  std::uint64_t written = 0;
  Progress* progress = nullptr;

  static bool Take(void* ctx, const Exploration& counts, Outcome&& o) {
    auto* const s = static_cast<Streamed*>(ctx);
    PutOutcome(*s->out, ++s->written,
               CountText(counts.distinct, counts.moreDistinct) + (counts.complete ? "" : " found"),
               o);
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
  Put(out, exploration.complete ? " over " : " found over ");
  Put(out, Counted(exploration.schedules, exploration.moreSchedules, "schedule"));
  Put(out, tail);
  ledger::EndLine(out);
}

void PutOutcomes(ledger::Output& out, const Exploration& exploration, std::string_view tail) {
  const std::uint64_t n = exploration.counted ? exploration.distinct : exploration.outcomes.size();
  std::uint64_t k = 0;
  for (const Outcome& o : exploration.outcomes) {
    PutOutcome(out, ++k,
               CountText(n, exploration.moreDistinct) + (exploration.complete ? "" : " found"), o);
  }
  PutOutcomesEnd(out, exploration, exploration.outcomes.size(), tail);
}

namespace {

// The page file of --html, opened before the input is read so that a path
// that cannot be written stops the run first; closed however the run ends.
struct PageFile {
  port::OutputFile file;
  std::string path;
  PageFile() = default;
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;
  ~PageFile() { port::CloseOutputFile(file); }
};

// Opens the page file at path, if one is asked for; false, with the
// problem reported, when it cannot be.
bool OpenPage(ledger::Console& con, const std::optional<std::string>& path, PageFile& page) {
  if (!path) {
    return true;
  }
  page.path = *path;
  return OpenWritten(con, "the page file", page.path, page.file);
}

// A page to its file, which is closed then; false, with the problem
// reported, when it cannot be written.
bool WriteFile(ledger::Console& con, PageFile& page, const std::string& text) {
  const bool written = port::WriteOutputFile(page.file, text.data(), text.size());
  const int error = errno != 0 ? errno : EIO;
  port::CloseOutputFile(page.file);
  if (!written) {
    ledger::ReportFileProblem(con, "cannot write the page file", page.path, error);
  }
  return written;
}

// What a page quotes of the input: what the program read, not what came
// with it in the same read of the stream.
std::string_view ReadPart(const ledger::Console& con, std::string_view input) {
  return input.substr(0, input.size() - std::min(input.size(), ledger::Unread(con.in)));
}

// The page of --html: the table, and as many rows' first schedules told as
// the page's size bound (report_page.h) and the memory have room for.
bool WritePage(ledger::Console& con, PageFile& page, const ledger::Program& target,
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
  return WriteFile(
      con, page,
      ReportPage({target.name, ReadPart(con, input), tail}, e, table, narrate, first, &watch));
}

// The page of --play. Its graph comes from a search of its own that tells
// every step, so the listing's search stays as fast as without it; past
// the page's bound, one schedule is played alone.
bool WritePlay(ledger::Console& con, PageFile& page, const ledger::Program& target,
               std::string_view input, const Exploration& e, std::string_view tail,
               std::int64_t maxBytes, const PhaseWatch& watch) {
  const std::uint64_t n = e.counted ? e.distinct : e.outcomes.size();
  std::string left;
  if (!e.complete) {
    left = "the search was cut short, so the page holds no graph of every state";
  } else if (e.counts.states > kPlayStates) {
    left = "its " + std::to_string(e.counts.states) + " states are more than the page holds (" +
           std::to_string(kPlayStates) + ")";
  } else if (n > kPlayOutcomes || e.moreDistinct) {
    left = "its " + CountText(n, e.moreDistinct) + " outcomes are more than the page holds (" +
           std::to_string(kPlayOutcomes) + ")";
  }
  if (left.empty()) {
    // Its search is bounded as the listing's is: it stops at the search's
    // share of what the process holds, and the page then plays one schedule.
    ToldGraph graph;
    SearchLimits limits;
    limits.maxBytes = maxBytes / 1000 * kListingShare;
    limits.bound = watch.bound;
    limits.told = &graph;
    const Exploration all = ExploreSchedules(target, input, limits);
    if (all.complete && !graph.nodes.empty()) {
      return WriteFile(con, page,
                       PlayPage({target.name, ReadPart(con, input), tail,
                                 target.limits.accounts != ledger::kNoLimit},
                                all, MakeTable(all), &graph, "", {}, {}));
    }
    left = "the search that tells every step reached the memory bound";
  }
  const std::vector<std::uint32_t> alone = e.timedFound         ? e.timed.path
                                           : e.outcomes.empty() ? std::vector<std::uint32_t>{}
                                                                : e.outcomes.front().path;
  const std::string played = e.timedFound ? "the timed row's schedule" : "outcome 1's schedule";
  return WriteFile(con, page,
                   PlayPage({target.name, ReadPart(con, input), tail,
                             target.limits.accounts != ledger::kNoLimit},
                            e, MakeTable(e), nullptr, left + ": it plays " + played + " alone",
                            Narrate(target, input, alone), alone));
}

// After --full's listing: "50 real runs: outcome 1 18 times, outcome 2 32
// times".
void PutRealRuns(ledger::Output& out, const Exploration& e) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> counts;  // outcome from 1, runs
  for (const RealOutput& r : e.real) {
    if (r.found) {
      counts.emplace_back(r.at + 1, r.runs);
    }
  }
  std::sort(counts.begin(), counts.end());
  std::string text = Counted(RealRunsMade(e), false, "real run") + ":";
  for (std::size_t i = 0; i < counts.size(); ++i) {
    text += (i == 0 ? " outcome " : ", outcome ") + std::to_string(counts[i].first) + " " +
            std::to_string(counts[i].second) + (counts[i].second == 1 ? " time" : " times");
  }
  Put(out, text);
  ledger::EndLine(out);
}

// What a real run gave that no outcome has, for the one line of a fault:
// the first line that no outcome writes at its place, else what else
// differs.
std::string Unmatched(const Exploration& e, const RealOutput& r) {
  std::string what = "real run " + std::to_string(r.first) + " of " +
                     std::to_string(RealRunsMade(e)) + " gave an output that is in no outcome";
  if (r.runs > 1) {
    what += " (and " + std::to_string(r.runs - 1) + (r.runs == 2 ? " more run)" : " more runs)");
  }
  what += ", a fault of ledger_explore: ";
  const std::vector<std::string_view> lines = LinesWithEnds(r.output.out);
  for (std::size_t place = 0; place < lines.size(); ++place) {
    const std::string_view line = lines[place];
    const std::string_view shown = line.substr(0, line.find('\n'));
    bool seen = false;
    if (place < e.lines.size()) {
      const std::vector<std::string>& at = e.lines[place].lines;
      seen = e.lines[place].more || std::find(at.begin(), at.end(), line) != at.end();
    } else {
      // A last line without its end is seen where an outcome's begins so.
      for (const Outcome& o : e.outcomes) {
        const std::vector<std::string_view> its = LinesWithEnds(o.output.out);
        seen = seen || (place < its.size() && its[place].starts_with(line));
      }
    }
    if (!seen) {
      return what + "its line " + std::to_string(place + 1) + ", " + ledger::Quoted(shown, 64) +
             ", is one that no outcome writes there";
    }
  }
  if (r.output.status >= 128 && r.output.err.empty()) {
    return what + "it was ended by signal " + std::to_string(r.output.status - 128);
  }
  return what + "each of its lines is some outcome's, but not together, or not with its " +
         "exit status " + std::to_string(r.output.status) + " and stderr " +
         ledger::Quoted(r.output.err, 64);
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
// phase stopped at the memory bound does; a real run in no outcome makes
// it 3. streamed: how many outcomes --full wrote as they were found.
int List(ledger::Console& con, const Arguments& a, const ledger::Program& target,
         std::string_view input, const Exploration& e, std::string_view tail, PageFile* page,
         PageFile* play, int status = ledger::kComplete, const PhaseWatch& watch = {},
         std::uint64_t streamed = 0) {
  const std::vector<const RealOutput*> missing = RealOutputsNotFound(e);
  const bool exact = e.complete && !e.moreDistinct;  // every outcome could be sought
  if (!missing.empty() && exact) {
    ledger::ReportProblem(con, {}, Unmatched(e, *missing.front()));
    status = kExplorerFault;
  }
  const bool traced = !a.traceDir || WriteTraces(con, *a.traceDir, target, input, e.outcomes);
  const std::uint64_t n = e.counted ? e.distinct : e.outcomes.size();
  if (e.listCut) {
    ReportBound(con, "the listing", a.maxMegabytes,
                std::to_string(e.outcomes.size()) + " of " + CountText(n, e.moreDistinct) +
                    " outcomes listed");
    status = ledger::kSystemFailed;
  }
  std::optional<Table> table;  // of the page and of the listing, made once
  if (page != nullptr || (!a.full && !a.explain)) {
    table = MakeTable(e, &watch);
    if (table->rowsCut) {
      ReportBound(con, "the table", a.maxMegabytes,
                  "its rows stop at " + std::to_string(table->rows.size()) + " of " +
                      CountText(n, e.moreDistinct));
      status = ledger::kSystemFailed;
    }
  }
  bool paged = true;
  if (page != nullptr) {
    const bool reached = watch.bound != nullptr && watch.bound->reached;
    paged = WritePage(con, *page, target, input, e, *table, tail, watch);
    if (!reached && watch.bound != nullptr && watch.bound->reached) {
      ReportBound(con, "the page", a.maxMegabytes, "it says what it left out");
      status = ledger::kSystemFailed;
    }
  }
  if (play != nullptr) {
    const bool reached = watch.bound != nullptr && watch.bound->reached;
    paged = WritePlay(con, *play, target, input, e, tail, a.maxMegabytes << 20, watch) && paged;
    if (!reached && watch.bound != nullptr && watch.bound->reached) {
      ReportBound(con, "the play page's search", a.maxMegabytes, "it plays one schedule alone");
      status = ledger::kSystemFailed;
    }
  }
  if (a.full && streamed > 0) {
    PutOutcomesEnd(con.out, e, streamed, tail);
    if (!e.real.empty()) {
      PutRealRuns(con.out, e);
    }
  } else if (a.full) {
    PutOutcomes(con.out, e, tail);
    if (!e.real.empty()) {
      PutRealRuns(con.out, e);
    }
  } else if (a.explain) {
    const auto k = static_cast<std::size_t>(*a.explain - 1);
    const std::vector<NarratedStep> steps = Narrate(target, input, e.outcomes[k].path);
    const std::vector<NarratedStep> first =
        k == 0 ? steps : Narrate(target, input, e.outcomes.front().path);
    std::string note;
    if (!e.real.empty()) {
      std::uint64_t gave = 0;
      for (const RealOutput& r : e.real) {
        gave += r.found && r.at == k ? r.runs : 0;
      }
      note = std::to_string(gave) + " of the " + Counted(RealRunsMade(e), false, "real run") +
             " gave it.";
    }
    const std::string decided = DecidedText(
        steps, OutcomesLeftOf(target, input, e, e.outcomes[k].path, steps, a.maxMegabytes << 20));
    PutExplanation(con.out, target.name, e, k, steps, first, note, decided);
  } else {
    TableView view;
    view.program = target.name;
    view.tail = tail;
    view.rows = a.all || a.page || FitsAScreen(n, e.moreDistinct);
    view.rowsFrom = a.page ? static_cast<std::size_t>(*a.page - 1) * kPageRows : 0;
    view.rowsShown = a.page ? kPageRows : SIZE_MAX;
    const std::string next =
        table->rowsCut || e.listCut ? std::string("the memory bound, --max-memory, was reached")
        : a.page ? "--page " + std::to_string(*a.page + 1) + " shows the next page, --all every row"
                 : "--page 1 shows the first " + std::to_string(kPageRows) + ", --all every row";
    view.moreHint = next;
    PutTable(con.out, e, *table, view);
  }
  if (!missing.empty() && !exact) {
    std::uint64_t runs = 0;
    for (const RealOutput* r : missing) {
      runs += r->runs;
    }
    Put(con.out, "\n" + std::to_string(runs) + " of the " +
                     Counted(RealRunsMade(e), false, "real run") +
                     " gave outputs that are not among the outcomes found: the search was cut\n"
                     "short, and may not have reached them.");
    ledger::EndLine(con.out);
  }
  const int result = traced && paged ? status : ledger::kSystemFailed;
  return ledger::Finish(con, status == kExplorerFault ? status : result);
}

// The program target as installed beside ledger_explore (the same folder),
// or in the build tree (build/<preset>/<program>/<program>, beside
// build/<preset>/explore/); empty, with where it looked, when in neither.
std::string ProgramBeside(std::string_view name, std::string& looked) {
  const std::string self = port::OwnExecutable();
  const std::size_t slash = self.find_last_of("/\\");
  if (slash == std::string::npos) {
    looked = "the folder of ledger_explore, which the system does not say";
    return {};
  }
  const std::string dir = self.substr(0, slash + 1);
  const std::string installed = dir + std::string(name);
  const std::string built = dir + "../" + std::string(name) + "/" + std::string(name);
  for (const std::string& path : {installed, built}) {
    if (port::IsExecutable(path)) {
      return path;
    }
  }
  looked = installed + " and " + built;
  return {};
}

// The program at path run n times on input, one after another: each
// distinct output once, with how many runs gave it. False, with the
// problem kept, when a run could not be made.
bool RunReal(ledger::Console& con, const std::string& path, std::string_view input, std::int64_t n,
             std::vector<RealOutput>& real) {
  for (std::int64_t k = 1; k <= n; ++k) {
    const port::ProcessRun run = port::RunProcess(path, input);
    if (!run.ran) {
      ledger::ReportFileProblem(con, "cannot run", path, run.error);
      return false;
    }
    RunOutput output;
    output.out = run.out;
    output.err = run.err;
    // The status as the logic returned it: 255 is branch_ledger's -1.
    output.status = run.signal != 0 ? 128 + run.signal : run.status == 255 ? -1 : run.status;
    const auto same = std::find_if(real.begin(), real.end(),
                                   [&output](const RealOutput& r) { return r.output == output; });
    if (same != real.end()) {
      ++same->runs;
    } else {
      RealOutput r;
      r.output = std::move(output);
      r.runs = 1;
      r.first = static_cast<std::uint64_t>(k);
      real.push_back(std::move(r));
    }
  }
  return true;
}

// The end of the summary line: how far the search went.
std::string Tail(const Exploration& e) {
  const std::string states = Counted(e.counts.states, false, "state");
  if (e.complete) {
    return e.counts.states == 0 ? " (no point where two threads could go on: nothing to search)"
                                : " (every state explored: " + states + ")";
  }
  if (e.counts.end == port::sim::SearchEnd::states) {
    return " (cut short at " + states + " by --max-states: there may be more outcomes)";
  }
  if (e.everyState) {
    return " (every state explored: " + states +
           ", but the listing ran out of room at --max-memory: there may be more outcomes)";
  }
  return " (cut short at " + states + " by --max-memory: there may be more outcomes)";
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
    if (a.explain || a.runs) {
      return Refuse(con, std::string(a.explain ? "--explain tells" : "--runs counts") +
                             " the outcomes of the whole search, and LEDGER_SIM_PATH asks for"
                             " one schedule's: unset it, or leave out " +
                             (a.explain ? "--explain" : "--runs"));
    }
  }
  std::string realPath;
  if (a.runs) {
    if (!port::CanRunProcesses()) {
      return Refuse(con, "--runs cannot run programs on this platform (only on POSIX systems)");
    }
    std::string looked;
    realPath = ProgramBeside(target.name, looked);
    if (realPath.empty()) {
      return Refuse(con, "--runs needs " + std::string(target.name) +
                             " installed beside ledger_explore; it is not at " + looked);
    }
  }

  // A directory or page that cannot be made stops the run before it reads anything.
  if (a.traceDir && !MakeTraceDirectory(con, *a.traceDir)) {
    return ledger::Finish(con, kRefused);
  }
  PageFile page;
  PageFile play;
  if (!OpenPage(con, a.htmlFile, page) || !OpenPage(con, a.playFile, play)) {
    return ledger::Finish(con, kRefused);
  }
  PageFile* const pageFile = a.htmlFile ? &page : nullptr;
  PageFile* const playFile = a.playFile ? &play : nullptr;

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
    one.everyState = true;
    Arguments whole = a;  // one run's output is read best as it is
    whole.full = true;
    return List(con, whole, target, input.bytes, one, " (the one LEDGER_SIM_PATH names)", pageFile,
                playFile);
  }

  // The real runs first, on the bytes the program reads: the search looks
  // for their outputs.
  SearchLimits limits;
  if (a.runs && !RunReal(con, realPath, input.bytes, *a.runs, limits.real)) {
    return ledger::Finish(con, kRefused);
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
  limits.list = a.all       ? SIZE_MAX
                : a.full    ? kListed
                : a.page    ? static_cast<std::size_t>(*a.page) * kPageRows
                : a.explain ? static_cast<std::size_t>(*a.explain)
                            : kPageRows;
  limits.maxStates = a.maxStates.value_or(port::sim::kUnbounded);
  limits.timed = a.htmlFile || a.playFile || !(a.full || a.explain);  // only the table marks it
  // With no page or trace, and no more than --full's first outcomes kept,
  // what follows the count is small: the count may take most of the bound
  // (pooled_ledger's 14 transactions need 1 GB for it).
  if (!a.htmlFile && !a.playFile && !a.traceDir && limits.list <= kListed) {
    limits.listingShare = kFewKeptListingShare;
  }
  // The search's and the listing's own estimates, within the listing's
  // share; the process's memory is what stops them first.
  limits.maxBytes = (a.maxMegabytes << 20) / 1000 * limits.listingShare;
  limits.bound = &bound;
  if (showProgress) {
    limits.progress = Progress::Tell;
  }
  limits.ctx = &progress;
  // A whole listing alone is written as it is found: nothing of it is kept.
  Streamed streamed;
  streamed.out = &con.out;
  const bool streaming = a.full && !a.traceDir && !a.htmlFile && !a.playFile;
  if (streaming) {
    limits.take = Streamed::Take;
    limits.ctx = &streamed;
    limits.keptShare = kWholeShare;  // those not handed on are only listed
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
  const std::uint64_t found = e.counted ? e.distinct : e.outcomes.size();
  const std::string foundText =
      Counted(found, e.moreDistinct, "outcome") + (e.complete ? "" : " found");
  if (a.explain && e.outcomes.size() < static_cast<std::size_t>(*a.explain)) {
    return Refuse(con, "--explain " + std::to_string(*a.explain) + ": there " +
                           (found == 1 && !e.moreDistinct ? "is " : "are ") + foundText);
  }
  if (a.page && !e.moreDistinct && *a.page > 1 &&
      static_cast<std::uint64_t>(*a.page - 1) * kPageRows >= found) {
    const std::uint64_t pages = std::max<std::uint64_t>(1, (found + kPageRows - 1) / kPageRows);
    return Refuse(con, "--page " + std::to_string(*a.page) + ": there " +
                           (found == 1 ? "is " : "are ") + foundText + ", " +
                           Counted(pages, false, "page") + " of " + std::to_string(kPageRows) +
                           " rows");
  }
  const std::string tail = Tail(e);
  int status = ledger::kComplete;
  if (e.counts.end == port::sim::SearchEnd::memory ||
      e.counts.end == port::sim::SearchEnd::exploring) {
    ledger::ReportProblem(con, {},
                          std::string(e.everyState ? "the listing of the outcomes" : "the search") +
                              " reached its memory bound of " + std::to_string(a.maxMegabytes) +
                              " MB (--max-memory): there may be more outcomes than those listed");
    status = ledger::kSystemFailed;
  }
  return List(con, a, target, input.bytes, e, tail, pageFile, playFile, status, watch,
              streaming ? streamed.written : 0);
}

}  // namespace explore
