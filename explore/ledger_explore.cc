#include "explore/ledger_explore.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "explore/input_scan.h"
#include "explore/outcome_traces.h"
#include "ledger/messages.h"

namespace explore {
namespace {

using ledger::Put;
using ledger::PutInt;

constexpr int kRefused = ledger::kSystemFailed;  // bad arguments, or an input too large

constexpr std::string_view kUsageLine =
    "Usage: ledger_explore [--max-schedules K] [--trace DIR] PROGRAM < input\n";

void PutHelp(ledger::Output& out) {
  const Target& pooled = *FindTarget("pooled_ledger");
  const Target& branch = *FindTarget("branch_ledger");
  const Target& direct = *FindTarget("direct_ledger");
  Put(out, kUsageLine);
  Put(out,
      "\n"
      "Runs PROGRAM (direct_ledger, relay_ledger, pooled_ledger or branch_ledger)\n"
      "on the input under every schedule of its threads: its own logic on a\n"
      "deterministic scheduler with virtual time, once for every order of the\n"
      "threads' steps up to steps that commute. Prints each distinct output\n"
      "once, in the order first found:\n"
      "\n"
      "  outcome K of N: S schedules, replay with LEDGER_SIM_PATH=PATH\n"
      "  <the program's standard output, as it is>\n"
      "  stderr: <its standard error line, when it wrote one>\n"
      "  exit status: <its exit status, when it is not 0>\n"
      "\n"
      "and last \"N distinct outputs over M schedules\", followed by\n"
      "\" (every schedule explored)\" or by what cut the exploration short.\n"
      "The input is read first, as PROGRAM reads it: up to its terminating 0\n"
      "(branch_ledger: the pair whose amount is 0) or its first bad input, and\n"
      "nothing after; a regular file on stdin is left just after the last byte\n"
      "used.\n"
      "\n"
      "  --max-schedules K  stop after K runs (the search also runs some orders\n"
      "                     that repeat one run before: they count here, not in\n"
      "                     the totals). Without it, an input of more than ");
  PutInt(out, pooled.everySchedule.transactions);
  Put(out, "\n                     transactions for pooled_ledger, or ");
  PutInt(out, branch.everySchedule.transactions);
  Put(out, " transactions or ");
  PutInt(out, branch.everySchedule.accounts);
  Put(out,
      "\n                     accounts for branch_ledger, is refused: its schedules\n"
      "                     are too many. direct_ledger and relay_ledger have\n"
      "                     one whatever the input.\n"
      "  --trace DIR        write the trace of each outcome's first schedule, in\n"
      "                     the scheduler's virtual time, to DIR/outcome-K.json\n"
      "                     (DIR made if need be), for ledger_timeline; the\n"
      "                     trace format is that of LEDGER_TRACE.\n"
      "  --help, --version\n"
      "\n"
      "LEDGER_SIM_PATH=PATH ledger_explore PROGRAM < input runs only the schedule\n"
      "PATH of an outcome's header, and lists its output as above.\n"
      "\n"
      "An input of more than ");
  PutInt(out, pooled.anyRun.transactions);  // relay_ledger's and branch_ledger's too
  Put(out, " transactions (direct_ledger: ");
  PutInt(out, direct.anyRun.transactions);
  Put(out,
      ")\n"
      "is refused even with --max-schedules: the search's work after each run\n"
      "grows with the cube of the run's length.\n"
      "\n"
      "Exit status: 0 the outcomes were written, whatever the program's own exit\n"
      "statuses in them; 2 bad arguments, an input too large to explore, a path\n"
      "that is not a schedule of the input, a trace that could not be written\n"
      "(the outcomes are still listed), or a read or write of a standard stream\n"
      "that failed.\n");
}

struct Arguments {
  const Target* target = nullptr;
  std::optional<std::int64_t> maxSchedules;
  std::optional<std::string> traceDir;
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
    if (arg == "--help" || arg == "--version") {
      a.help = a.help || arg == "--help";
      a.version = a.version || arg == "--version";
    } else if (OptionValue(args, i, "--max-schedules", value, a.problem)) {
      a.maxSchedules = PositiveCount(value);
      if (a.problem.empty() && !a.maxSchedules) {
        a.problem =
            "--max-schedules needs a count of 1 or more, not \"" + std::string(value) + "\"";
      }
    } else if (OptionValue(args, i, "--trace", value, a.problem)) {
      a.traceDir = std::string(value);
      if (a.problem.empty() && value.empty()) {
        a.problem = "--trace needs a directory";
      }
    } else if (arg.starts_with("-")) {
      a.problem = "unknown option \"" + std::string(arg) + "\"";
    } else if (a.target != nullptr) {
      a.problem = "one program only, not also \"" + std::string(arg) + "\"";
    } else if ((a.target = FindTarget(arg)) == nullptr) {
      a.problem = "unknown program \"" + std::string(arg) +
                  "\" (direct_ledger, relay_ledger, pooled_ledger or branch_ledger)";
    }
  }
  if (a.problem.empty() && a.target == nullptr && !a.help && !a.version) {
    a.problem = "which program? (direct_ledger, relay_ledger, pooled_ledger or branch_ledger)";
  }
  return a;
}

int Refuse(ledger::Console& con, std::string_view problem) {
  ledger::ReportProblem(con, kCommand, {}, problem);
  return ledger::Finish(con, kCommand, kRefused);
}

std::string_view Plural(std::int64_t n) { return n == 1 ? "" : "s"; }

Limits Within(const Limits& a, const Limits& b) {
  return {std::min(a.transactions, b.transactions), std::min(a.accounts, b.accounts)};
}

}  // namespace

void PutOutcomes(ledger::Output& out, const Exploration& exploration, std::string_view tail) {
  const auto n = static_cast<std::int64_t>(exploration.outcomes.size());
  std::int64_t k = 0;
  for (const Outcome& o : exploration.outcomes) {
    Put(out, "outcome ");
    PutInt(out, ++k);
    Put(out, " of ");
    PutInt(out, n);
    Put(out, ": ");
    PutInt(out, o.schedules);
    Put(out, " schedule");
    Put(out, Plural(o.schedules));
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
  PutInt(out, n);
  Put(out, " distinct output");
  Put(out, Plural(n));
  Put(out, " over ");
  PutInt(out, exploration.schedules);
  Put(out, " schedule");
  Put(out, Plural(exploration.schedules));
  Put(out, tail);
  ledger::EndLine(out);
}

namespace {

// The traces, if asked for, then the listing. A trace that cannot be
// written does not hold the listing back, but makes the status 2.
int List(ledger::Console& con, const Arguments& a, const Target& target, std::string_view input,
         const Exploration& e, std::string_view tail) {
  const bool traced =
      !a.traceDir || WriteTraces(con, kCommand, *a.traceDir, target, input, e.outcomes);
  PutOutcomes(con.out, e, tail);
  return ledger::Finish(con, kCommand, traced ? ledger::kComplete : ledger::kSystemFailed);
}

}  // namespace

int Main(std::span<const std::string_view> args, ledger::Console& con, const char* simPath) {
  const Arguments a = Parse(args);
  if (!a.problem.empty()) {
    ledger::ReportProblem(con, kCommand, {}, a.problem);
    const int status = ledger::Finish(con, kCommand, kRefused);
    con.err.write(con.err.ctx, kUsageLine.data(), kUsageLine.size());
    return status;
  }
  if (a.help || a.version) {
    if (a.help) {
      PutHelp(con.out);
    } else {
      Put(con.out, kCommand);
      Put(con.out, " " LEDGER_VERSION "\n");
    }
    return ledger::Finish(con, kCommand, ledger::kComplete);
  }
  const Target& target = *a.target;
  std::optional<port::sim::Schedule> replay;
  if (simPath != nullptr) {
    replay = port::sim::ReplayOf(simPath);
    if (!replay) {
      return Refuse(con, "LEDGER_SIM_PATH=" + std::string(simPath) +
                             " is not a schedule's path (numbers joined by dots, as 0.1.1.0)");
    }
  }

  // A directory that cannot be made stops the run before it reads anything.
  if (a.traceDir && !MakeTraceDirectory(con, kCommand, *a.traceDir)) {
    return ledger::Finish(con, kCommand, kRefused);
  }

  // One schedule, or a bound on them, lifts the limit on all of them.
  const bool bounded = replay || a.maxSchedules;
  const Limits limits = bounded ? target.anyRun : Within(target.everySchedule, target.anyRun);
  const ScannedInput input = ScanInput(con, target, limits);
  if (con.in.error != 0) {
    ledger::ReportStreamFailure(con, kCommand);
    return ledger::Finish(con, kCommand, ledger::kSystemFailed);
  }
  const std::string name(target.program->name);
  if (input.transactions > target.anyRun.transactions) {
    return Refuse(con, "a " + name + " input of more than " +
                           std::to_string(target.anyRun.transactions) +
                           " transactions is too long to explore, even in part");
  }
  if (input.overLimit) {
    const bool accounts = input.accounts > limits.accounts;
    return Refuse(con, "a " + name + " input of more than " +
                           std::to_string(accounts ? limits.accounts : limits.transactions) +
                           (accounts ? " accounts" : " transactions") +
                           " has too many schedules to run them all in reasonable time "
                           "(--max-schedules K runs K of them)");
  }

  if (replay) {
    const std::string problem = PathProblem(target, input.bytes, replay->path);
    if (!problem.empty()) {
      return Refuse(con, "LEDGER_SIM_PATH=" + std::string(simPath) + " is not a schedule of this " +
                             name + " input: " + problem);
    }
    ScheduledRun run = RunSchedule(target, input.bytes, *replay);
    Exploration one;
    one.outcomes.push_back({std::move(run.output), 1, port::sim::PathOf(run.report)});
    one.schedules = 1;
    return List(con, a, target, input.bytes, one, " (the one LEDGER_SIM_PATH names)");
  }

  const Exploration e =
      ExploreSchedules(target, input.bytes, a.maxSchedules.value_or(port::sim::kUnbounded));
  std::string tail = " (every schedule explored)";
  if (!e.complete) {
    tail = " (cut short after " + std::to_string(e.runs) + " runs by --max-schedules " +
           std::to_string(*a.maxSchedules) + ")";
  }
  return List(con, a, target, input.bytes, e, tail);
}

}  // namespace explore
