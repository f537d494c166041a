// The ledger_explore command in-process: its listing, its arguments, the
// inputs it refuses, the replay of one schedule, and failing streams.
#include "explore/ledger_explore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <sstream>

#include "ledger/program_list.h"
#include "ledger/testing/lines.h"
#include "ledger/testing/memory_console.h"

namespace explore {
namespace {

using ledger::test::Lines;

struct Command {
  int status;
  std::string out;
  std::string err;
  std::int64_t reads;
  std::size_t used;  // input bytes up to the last one used
};

Command RunCommand(std::vector<std::string_view> args, std::string input,
                   const char* simPath = nullptr) {
  ledger::test::MemoryConsole mc(std::move(input));
  const int status = Main(args, mc.con(), simPath);
  return {status, mc.out, mc.err, mc.reads, mc.readPos - ledger::Unread(mc.con().in)};
}

TEST(LedgerExplore, ListsAnOutcomeWithItsStderrLineAndExitStatus) {
  const Command c = RunCommand({"--full", "direct_ledger"}, "7 1.5 0");
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(c.out,
            "outcome 1 of 1: 1 schedule, replay with LEDGER_SIM_PATH=\n"
            " Num:1\tOriginal value:10000\n"
            "sn:1\tNum:1\tDeposit:7\tBalance:10007\n"
            " Num:1\tFinal amount:10007\n"
            "stderr: direct_ledger: transaction 2: bad token \"1.5\" at line 1, column 3, not a "
            "32-bit integer\n"
            "exit status: 1\n"
            "1 distinct output over 1 schedule (every state explored: 0 states)\n");
}

// A listing cut into its outcomes and its summary line.
struct Listed {
  std::int64_t k, n, schedules;
  std::string path;
  std::string body;  // the lines after the header
};
struct Listing {
  std::vector<Listed> outcomes;
  std::string summary;
};

// A header's numbers and path; false for another line.
bool ParseHeader(const std::string& line, Listed& o) {
  long long k = 0;
  long long n = 0;
  long long schedules = 0;
  const std::string replay = ", replay with LEDGER_SIM_PATH=";
  const std::size_t at = line.find(replay);
  if (std::sscanf(line.c_str(), "outcome %lld of %lld: %lld schedule", &k, &n, &schedules) != 3 ||
      at == std::string::npos) {
    return false;
  }
  o = {k, n, schedules, line.substr(at + replay.size()), ""};
  return true;
}

Listing Parse(const std::string& out) {
  Listing listing;
  const std::vector<std::string> lines = Lines(out);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Listed o;
    if (ParseHeader(lines[i], o)) {
      listing.outcomes.push_back(o);
    } else if (i + 1 == lines.size()) {
      listing.summary = lines[i];
    } else if (!listing.outcomes.empty()) {
      listing.outcomes.back().body += lines[i] + "\n";
    }
  }
  return listing;
}

// The counts of a summary line "N distinct outputs over M schedules<tail>";
// -1 for another line.
struct Summary {
  long long outputs = -1;
  long long schedules = -1;
  std::string tail;
};
Summary ParseSummary(const std::string& line) {
  std::istringstream in(line);
  Summary s;
  std::string distinct, outputs, over, schedules;
  if (in >> s.outputs >> distinct >> outputs >> over >> s.schedules >> schedules &&
      distinct == "distinct" && outputs == (s.outputs == 1 ? "output" : "outputs") &&
      over == "over" && schedules == (s.schedules == 1 ? "schedule" : "schedules")) {
    std::getline(in, s.tail);
    return s;
  }
  return {};
}

// pooled_ledger's outcomes: numbered in order, their counts adding up, and
// each path replaying its outcome alone.
TEST(LedgerExplore, EachHeaderNamesThePathThatReplaysItsOutcome) {
  const std::string input = "10 -20 40 0";
  const Command all = RunCommand({"--full", "pooled_ledger"}, input);
  ASSERT_EQ(all.status, 0) << all.err;
  const Listing listing = Parse(all.out);
  const Summary summary = ParseSummary(listing.summary);
  ASSERT_TRUE(summary.tail.starts_with(" (every state explored: ")) << listing.summary;
  const auto n = static_cast<std::size_t>(summary.outputs);
  ASSERT_GT(n, 1u);
  ASSERT_EQ(listing.outcomes.size(), n);
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Listed& o = listing.outcomes[i];
    SCOPED_TRACE(o.path);
    EXPECT_EQ(o.k, static_cast<std::int64_t>(i) + 1);
    EXPECT_EQ(o.n, static_cast<std::int64_t>(n));
    EXPECT_EQ(Lines(o.body).size(), 5u);
    sum += o.schedules;
    const Command one = RunCommand({"pooled_ledger"}, input, o.path.c_str());
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "outcome 1 of 1: 1 schedule, replay with LEDGER_SIM_PATH=" + o.path + "\n" +
                           o.body +
                           "1 distinct output over 1 schedule (the one LEDGER_SIM_PATH names)\n");
  }
  EXPECT_EQ(sum, summary.schedules);
}

struct BadArguments {
  std::vector<std::string_view> args;
  std::string problem;
};

constexpr std::string_view kUsage =
    "Usage: ledger_explore [--full] [--all | --page N | --explain K] [--html FILE]\n"
    "                      [--play FILE] [--max-states K] [--max-memory MB]\n"
    "                      [--trace DIR] PROGRAM < input\n";

// Every program the command takes, in the order of LEDGER_PROGRAMS:
// "(direct_ledger, relay_ledger, pooled_ledger or branch_ledger)".
std::string EveryProgram() {
  std::string names;
  const std::size_t n = std::size(ledger::kPrograms);
  for (std::size_t i = 0; i < n; ++i) {
    names += i == 0 ? "" : i + 1 == n ? " or " : ", ";
    names += ledger::kPrograms[i].program->name;
  }
  return "(" + names + ")";
}

TEST(LedgerExplore, BadArgumentsGiveTheUsageOnStderrAndReadNothing) {
  const std::vector<BadArguments> cases = {
      {{}, "which program? " + EveryProgram()},
      {{"--max-states", "5"}, "which program? " + EveryProgram()},
      {{"pooled"}, "unknown program \"pooled\" " + EveryProgram()},
      {{"pooled_ledger", "relay_ledger"}, "one program only, not also \"relay_ledger\""},
      {{"-v", "pooled_ledger"}, "unknown option \"-v\""},
      {{"pooled_ledger", "--max-states"}, "--max-states needs a value"},
      {{"pooled_ledger", "--max-memory"}, "--max-memory needs a value"},
      {{"pooled_ledger", "--trace"}, "--trace needs a value"},
      {{"--trace=", "pooled_ledger"}, "--trace needs a directory"},
      {{"--traces", "pooled_ledger"}, "unknown option \"--traces\""},
      {{"--max-states", "0", "pooled_ledger"},
       "--max-states needs a count of 1 or more, not \"0\""},
      {{"--max-states=-3", "pooled_ledger"}, "--max-states needs a count of 1 or more, not \"-3\""},
      {{"--max-states", "12x", "pooled_ledger"},
       "--max-states needs a count of 1 or more, not \"12x\""},
      {{"--max-states", "99999999999999999999", "pooled_ledger"},
       "--max-states needs a count of 1 or more, not \"99999999999999999999\""},
      {{"--max-memory", "0", "pooled_ledger"},
       "--max-memory needs megabytes, 1 or more, not \"0\""},
      {{"--max-memory", "99999999999999", "pooled_ledger"},
       "--max-memory needs megabytes, 1 or more, not \"99999999999999\""},
      {{"--max-statesX", "pooled_ledger"}, "unknown option \"--max-statesX\""},
      // What a user typed is quoted as the programs quote a bad token.
      {{"pooled\n\x1b[31m"}, "unknown program \"pooled\\x0a\\x1b[31m\" " + EveryProgram()},
      {{"--\x1b", "pooled_ledger"}, "unknown option \"--\\x1b\""},
      {{"pooled_ledger", "0123456789012345678901234567890123456789"},
       "one program only, not also \"01234567890123456789012345678901\"..."},
  };
  for (const BadArguments& c : cases) {
    SCOPED_TRACE(c.problem);
    const Command r = RunCommand(c.args, "10 20 0");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ledger_explore: " + c.problem + "\n" + std::string(kUsage));
    EXPECT_EQ(r.reads, 0);
  }
}

TEST(LedgerExplore, HelpAndVersionGoToStdoutWithoutReading) {
  for (const std::string_view option : {"--help", "-h"}) {
    const Command help = RunCommand({option}, "10 0");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with(kUsage));
    EXPECT_NE(help.out.find("outcome K of N: S schedules, replay with LEDGER_SIM_PATH=PATH"),
              std::string::npos);
    EXPECT_NE(help.out.find("\n  --all "), std::string::npos);
    const std::string last = Lines(help.out).back();
    EXPECT_TRUE(last.starts_with("Manual page: ") && last.find("ledger_explore") != last.npos)
        << help.out;
    for (const std::string& line : Lines(help.out)) {
      EXPECT_LE(line.size(), 80u) << line;
    }
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.reads, 0);
  }
  const Command version = RunCommand({"pooled_ledger", "--version"}, "10 0");
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("ledger_explore ")) << version.out;
  EXPECT_NE(version.out.find("\nLicense: MIT\n"), std::string::npos) << version.out;
  EXPECT_EQ(version.reads, 0);
}

std::string Amounts(int n) {
  std::string input;
  for (int i = 1; i <= n; ++i) {
    input += std::to_string(i);
    input += ' ';
  }
  return input + "0";
}

std::string BranchInput(int accounts, int pairs) {
  std::string input = std::to_string(accounts);
  for (int n = 1; n <= accounts; ++n) {
    input += ' ';
    input += std::to_string(n);
    input += " 100";
  }
  for (int i = 0; i < pairs; ++i) {
    input += " 1 5";
  }
  return input + " 1 0";
}

struct Refusal {
  std::vector<std::string_view> args;
  std::string input;
  std::string problem;  // empty: explored
};

TEST(LedgerExplore, RefusesAnInputTooLargeToExplore) {
  const std::string many = " has too many states to search in reasonable time";
  const std::vector<Refusal> cases = {
      {{"pooled_ledger"}, Amounts(15), "a pooled_ledger input of more than 14 transactions" + many},
      {{"branch_ledger"},
       BranchInput(2, 15),
       "a branch_ledger input of more than 14 transactions" + many},
      {{"branch_ledger"},
       BranchInput(1001, 1),
       "a branch_ledger input of more than 1000 accounts" + many},
      {{"branch_ledger"}, BranchInput(1000, 1), ""},
      {{"relay_ledger"},
       Amounts(20001),
       "a relay_ledger input of more than 20000 transactions" + many},
      {{"relay_ledger"}, Amounts(20), ""},
      {{"direct_ledger"}, Amounts(2000), ""},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 30));
    const Command r = RunCommand(c.args, c.input + " 1.5 unread");
    if (c.problem.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find(": 1 outcome over 1 schedule (every state explored: 0 states)\n"),
                std::string::npos);
      EXPECT_EQ(r.used, c.input.size());
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "ledger_explore: " + c.problem + "\n");
      EXPECT_LT(r.used, c.input.size()) << "read on past the limit";
    }
  }
}

TEST(LedgerExplore, TheFirstOutcomesAreListedAndAllCounted) {
  const Command r = RunCommand({"--full", "pooled_ledger"}, "1 2 4 8 16 32 0");
  EXPECT_EQ(r.status, 0) << r.err;
  const Listing listing = Parse(r.out);
  const Summary summary = ParseSummary(listing.summary);
  EXPECT_EQ(summary.outputs, 433);
  ASSERT_EQ(listing.outcomes.size(), 100u);
  EXPECT_EQ(listing.outcomes.back().n, 433);
  EXPECT_NE(r.out.find("\n... and 333 more, not listed (--all lists every one)\n433 distinct"),
            std::string::npos);
  const Command all = RunCommand({"--all", "--full", "pooled_ledger"}, "1 2 4 8 16 32 0");
  EXPECT_EQ(Parse(all.out).outcomes.size(), 433u);
  EXPECT_EQ(all.out.find("not listed"), std::string::npos);
  EXPECT_TRUE(all.out.starts_with(r.out.substr(0, r.out.find("\n... and "))));
}

TEST(LedgerExplore, BoundsOnTheSearchListWhatWasFoundAndSaySo) {
  const Command states = RunCommand({"--full", "--max-states", "40", "pooled_ledger"}, Amounts(6));
  EXPECT_EQ(states.status, 0) << states.err;
  const Summary cut = ParseSummary(Lines(states.out).back());
  EXPECT_GT(cut.outputs, 0);
  EXPECT_EQ(cut.tail, " (cut short at 40 states by --max-states: not every output)");
  // Enough for every state: the bound does not show.
  const Command all = RunCommand({"--full", "pooled_ledger", "--max-states=1000"}, "10 20 0");
  EXPECT_NE(Lines(all.out).back().find(" (every state explored: "), std::string::npos)
      << Lines(all.out).back();

  const Command memory = RunCommand({"--full", "--max-memory", "1", "pooled_ledger"}, Amounts(10));
  EXPECT_EQ(memory.status, 2);
  EXPECT_EQ(memory.err,
            "ledger_explore: the search reached its memory bound of 1 MB (--max-memory): the "
            "outcomes listed are not all\n");
  EXPECT_TRUE(Lines(memory.out).back().ends_with(" by --max-memory: not every output)"))
      << Lines(memory.out).back();
}

TEST(LedgerExplore, RefusesAReplayPathThatIsNotAScheduleOfTheInput) {
  const Command text = RunCommand({"pooled_ledger"}, "10 20 0", "0.x");
  EXPECT_EQ(text.status, 2);
  EXPECT_EQ(text.err,
            "ledger_explore: LEDGER_SIM_PATH=\"0.x\" is not a schedule's path (numbers joined by "
            "dots, as 0.1.1.0)\n");
  EXPECT_EQ(text.reads, 0);

  const Command wide = RunCommand({"pooled_ledger"}, "10 20 0", "0.9");
  EXPECT_EQ(wide.status, 2);
  EXPECT_EQ(wide.out, "");
  EXPECT_TRUE(
      wide.err.starts_with("ledger_explore: LEDGER_SIM_PATH=\"0.9\" is not a schedule of "
                           "this pooled_ledger input: choice 2 is 9, but only "))
      << wide.err;

  const Command none = RunCommand({"direct_ledger"}, "10 20 0", "1");
  EXPECT_EQ(none.err,
            "ledger_explore: LEDGER_SIM_PATH=\"1\" is not a schedule of this direct_ledger input: "
            "the run makes only 0 choices\n");
  // A path must name every choice: one cut short is not one schedule.
  for (const char* part : {"", "0"}) {
    const Command some = RunCommand({"pooled_ledger"}, "10 20 0", part);
    EXPECT_EQ(some.status, 2);
    EXPECT_NE(some.err.find("choices, but the run makes "), std::string::npos) << some.err;
  }
  // What is not a path is quoted with its control bytes escaped.
  const Command hostile = RunCommand({"pooled_ledger"}, "10 20 0", "0\n1\x1b[31m");
  EXPECT_EQ(hostile.err,
            "ledger_explore: LEDGER_SIM_PATH=\"0\\x0a1\\x1b[31m\" is not a schedule's path "
            "(numbers joined by dots, as 0.1.1.0)\n");
}

TEST(LedgerExplore, AFailingStreamIsReportedWithStatus2) {
  ledger::test::MemoryConsole in("10 20 0", 3);
  in.failRead = 1;
  in.readError = EIO;
  const std::vector<std::string_view> args = {"pooled_ledger"};
  EXPECT_EQ(Main(args, in.con(), nullptr), 2);
  EXPECT_EQ(in.out, "");
  EXPECT_EQ(in.err, "ledger_explore: cannot read standard input: " +
                        std::string(port::ErrorText(EIO)) + "\n");

  ledger::test::MemoryConsole out("10 20 0");
  out.failWrite = 0;
  out.writeError = ENOSPC;
  EXPECT_EQ(Main(args, out.con(), nullptr), 2);
  EXPECT_EQ(out.err, "ledger_explore: cannot write standard output: " +
                         std::string(port::ErrorText(ENOSPC)) + "\n");
}

}  // namespace
}  // namespace explore
