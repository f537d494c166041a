// The ledger_explore command in-process: its listing, its arguments, the
// inputs it refuses, the replay of one schedule, and failing streams.
#include "explore/ledger_explore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "ledger/program_list.h"
#include "ledger/testing/lines.h"
#include "ledger/testing/memory_console.h"
#include "port/process.h"

namespace explore {
namespace {

using ledger::test::Lines;

// What one in-process call of Main leaves behind, gathered so that a test can check both streams,
// the status and the use of the input together.
struct Command {
  int status;
  std::string out;
  std::string err;
  // Zero here shows that the command gave its answer without touching the input.
  std::int64_t reads;
  std::size_t used;  // input bytes up to the last one used
};

// Each call gets a console of its own, so no stream state passes from one run to the next.
// showProgress keeps its default of false, which keeps progress lines out of err.
Command RunCommand(std::vector<std::string_view> args, std::string input,
                   const char* simPath = nullptr) {
  ledger::test::MemoryConsole mc(std::move(input));
  const int status = Main(args, mc.con(), simPath);
  // A read may take in more than the command uses, so the bytes still unread in the buffer are
  // subtracted: 20 bytes read with 8 of them unread make used 12.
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
            "1 distinct output over 1 schedule (no point where two threads could go on: nothing to "
            "search)\n");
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
  // A search cut short says "of N found".
  if ((std::sscanf(line.c_str(), "outcome %lld of %lld: %lld schedule", &k, &n, &schedules) != 3 &&
       std::sscanf(line.c_str(), "outcome %lld of %lld found: %lld schedule", &k, &n, &schedules) !=
           3) ||
      at == std::string::npos) {
    return false;
  }
  o = {k, n, schedules, line.substr(at + replay.size()), ""};
  return true;
}

// Headers open a new outcome, the last line becomes the summary, and other lines join the body of
// the outcome before them. Lines ahead of the first header are dropped. In a shortened listing,
// the "... and N more" line therefore ends up in the last outcome's body.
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
  if (in >> s.outputs >> distinct >> outputs >> over && over == "found") {
    in >> over;  // a search cut short: "N distinct outputs found over"
  }
  if (in >> s.schedules >> schedules && distinct == "distinct" &&
      outputs == (s.outputs == 1 ? "output" : "outputs") && over == "over" &&
      schedules == (s.schedules == 1 ? "schedule" : "schedules")) {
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
  // This has to precede the cast below: a line that did not parse has an empty tail and stops the
  // test here, before its -1 could become a huge size.
  ASSERT_TRUE(summary.tail.starts_with(" (every state explored: ")) << listing.summary;
  const auto n = static_cast<std::size_t>(summary.outputs);
  // With a single outcome, the checks of numbering and of the sum would show next to nothing.
  ASSERT_GT(n, 1u);
  ASSERT_EQ(listing.outcomes.size(), n);
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Listed& o = listing.outcomes[i];
    SCOPED_TRACE(o.path);
    EXPECT_EQ(o.k, static_cast<std::int64_t>(i) + 1);
    EXPECT_EQ(o.n, static_cast<std::int64_t>(n));
    // The three transactions take a line each, between the original value and the final amount.
    EXPECT_EQ(Lines(o.body).size(), 5u);
    sum += o.schedules;
    // A replay prints its one outcome in full without being given --full, so the body can be
    // compared with the one from the search.
    const Command one = RunCommand({"pooled_ledger"}, input, o.path.c_str());
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "outcome 1 of 1: 1 schedule, replay with LEDGER_SIM_PATH=" + o.path + "\n" +
                           o.body +
                           "1 distinct output over 1 schedule (the one LEDGER_SIM_PATH names)\n");
  }
  // Each schedule belongs to exactly one outcome, and all outcomes are listed here, so their
  // counts must add up to the summary's total.
  EXPECT_EQ(sum, summary.schedules);
}

// A command line to refuse and the message expected for it, without the command's name in front
// and the newline behind.
struct BadArguments {
  std::vector<std::string_view> args;
  std::string problem;
};

constexpr std::string_view kUsage =
    "Usage: ledger_explore [--full] [--all | --page N | --explain K] [--html FILE]\n"
    "                      [--play FILE] [--max-states K] [--max-memory MB]\n"
    "                      [--trace DIR] [--runs N] PROGRAM < input\n";

// Every program the command takes, in the order of LEDGER_PROGRAMS:
// "(direct_ledger, relay_ledger, pooled_ledger or branch_ledger)".
std::string EveryProgram() {
  std::string names;
  const std::size_t n = std::size(ledger::kPrograms);
  for (std::size_t i = 0; i < n; ++i) {
    // The test for the first name comes before the one for the last, so a list of one program
    // would get no " or ".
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
      {{"--max-memory", "0", "pooled_ledger"},
       "--max-memory needs megabytes, 1 or more, not \"0\""},
      // A number too large is told so, whether it passes 64 bits or the bound.
      {{"--max-states", "99999999999999999999", "pooled_ledger"},
       "--max-states \"99999999999999999999\" is too large (at most 1099511627776)"},
      {{"--max-memory", "99999999999999", "pooled_ledger"},
       "--max-memory \"99999999999999\" is too large (at most 1099511627776)"},
      {{"--page", "1099511627777", "pooled_ledger"},
       "--page \"1099511627777\" is too large (at most 1099511627776)"},
      {{"--explain=99999999999999999999999", "pooled_ledger"},
       "--explain \"99999999999999999999999\" is too large (at most 1099511627776)"},
      {{"--runs", "100001", "pooled_ledger"}, "--runs \"100001\" is too large (at most 100000)"},
      {{"--runs", "0", "pooled_ledger"}, "--runs needs a count of 1 or more, not \"0\""},
      {{"--runs", "-99999999999999999999", "pooled_ledger"},
       "--runs needs a count of 1 or more, not \"-99999999999999999999\""},
      {{"--page", "0x10", "pooled_ledger"}, "--page needs a page number, 1 or more, not \"0x10\""},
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
    EXPECT_NE(help.out.find("\n  --runs N "), std::string::npos);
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

// Wherever --help or --version is among the arguments, even as what looks
// like another option's value or after a bad one, it is taken: the first
// of them decides.
TEST(LedgerExplore, HelpAndVersionAreTakenWhereverTheyAre) {
  struct Case {
    std::vector<std::string_view> args;
    bool help;
  };
  const std::vector<Case> cases = {
      {{"--html", "--help"}, true},
      {{"--trace", "--version", "pooled_ledger"}, false},
      {{"--bogus", "-h"}, true},
      {{"pooled_ledger", "relay_ledger", "--version"}, false},
      {{"--page", "0", "--help", "--version"}, true},
      {{"--version", "--help"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Command r = RunCommand(c.args, "10 0");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.reads, 0);
    EXPECT_TRUE(r.out.starts_with(c.help ? "Usage: ledger_explore" : "ledger_explore ")) << r.out;
  }
}

// Every exit status the manual page lists, --help lists too.
TEST(LedgerExplore, HelpListsEveryExitStatus) {
  const Command help = RunCommand({"--help"}, "");
  const std::string statuses = help.out.substr(help.out.find("Exit status:"));
  for (const std::string_view said :
       {"0 the outcomes were written", "2 bad arguments", "an input too large", "--max-memory",
        "not a schedule of the input", "outcome to explain or a page that is not",
        "a program that --runs could", "trace directory that could not be made",
        "could not be written", "standard stream", "3 a real run (--runs)"}) {
    std::string flat = statuses;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    EXPECT_NE(flat.find(said), std::string::npos) << said;
  }
}

// The amounts 1 to n and the terminating 0: Amounts(3) is "1 2 3 0".
std::string Amounts(int n) {
  std::string input;
  for (int i = 1; i <= n; ++i) {
    input += std::to_string(i);
    input += ' ';
  }
  return input + "0";
}

// The number of accounts, each account's number with a balance of 100, then the transactions as
// pairs of account and amount, ended by a pair whose amount is 0. BranchInput(2, 1) is "2 1 100 2
// 100 1 5 1 0".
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

// A program and input with the refusal expected, without the command's name in front.
struct Refusal {
  std::vector<std::string_view> args;
  std::string input;
  std::string problem;  // empty: explored
};

TEST(LedgerExplore, RefusesAnInputTooLargeToExplore) {
  const std::string many = " has too many states to search in reasonable time";
  const std::vector<Refusal> cases = {
      {{"pooled_ledger"}, Amounts(16), "a pooled_ledger input of more than 15 transactions" + many},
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
      EXPECT_NE(r.out.find(": 1 outcome over 1 schedule ("), std::string::npos);
      EXPECT_EQ(r.used, c.input.size());
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "ledger_explore: " + c.problem + "\n");
      EXPECT_LT(r.used, c.input.size()) << "read on past the limit";
    }
  }
}

// Powers of two give each subset of the amounts its own sum, which makes for many distinct
// outputs. The listing stops at 100 of the 433, leaving 333 for the "not listed" line, while the
// headers and the summary still give the full count.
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
  // The short listing must be an exact beginning of the full one, so the limit changes neither
  // order nor numbering.
  EXPECT_TRUE(all.out.starts_with(r.out.substr(0, r.out.find("\n... and "))));
}

TEST(LedgerExplore, BoundsOnTheSearchListWhatWasFoundAndSaySo) {
  const Command states = RunCommand({"--full", "--max-states", "40", "pooled_ledger"}, Amounts(6));
  EXPECT_EQ(states.status, 0) << states.err;
  const Summary cut = ParseSummary(Lines(states.out).back());
  EXPECT_GT(cut.outputs, 0);
  EXPECT_EQ(cut.tail, " (cut short at 40 states by --max-states: there may be more outcomes)");
  EXPECT_NE(states.out.find(" found over "), std::string::npos);
  // Enough for every state: the bound does not show.
  const Command all = RunCommand({"--full", "pooled_ledger", "--max-states=1000"}, "10 20 0");
  EXPECT_NE(Lines(all.out).back().find(" (every state explored: "), std::string::npos)
      << Lines(all.out).back();

  const Command memory = RunCommand({"--full", "--max-memory", "1", "pooled_ledger"}, Amounts(10));
  EXPECT_EQ(memory.status, 2);
  EXPECT_EQ(memory.err,
            "ledger_explore: the search reached its memory bound of 1 MB (--max-memory): there "
            "may be more outcomes than those listed\n");
  EXPECT_TRUE(Lines(memory.out).back().ends_with(" by --max-memory: there may be more outcomes)"))
      << Lines(memory.out).back();
}

// A table of a search cut short never says of what it found that every
// outcome or every schedule gives it, and a search cut before any state
// still lists the outputs of the runs it finished.
TEST(LedgerExplore, ATableOfASearchCutShortCallsNoPartTheWhole) {
  for (const char* bound : {"1", "3", "40"}) {
    SCOPED_TRACE(bound);
    const Command r = RunCommand({"--max-states", bound, "pooled_ledger"}, "10 20 30 40 0");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Every outcome writes"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Every schedule gives"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("LEDGER_SIM_PATH= "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(": 0 outcomes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" outcomes found over "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("there may be more outcomes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Every outcome found writes these lines:"), std::string::npos) << r.out;
  }
}

// Every path a search cut short lists replays the outcome it is listed
// with, those of the runs the graph had no room for included.
TEST(LedgerExplore, ASearchCutShortListsOutcomesItsPathsReplay) {
  const Command r = RunCommand({"--full", "--max-states", "3", "pooled_ledger"}, "10 20 30 40 0");
  const Listing listing = Parse(r.out);
  ASSERT_GT(listing.outcomes.size(), 1u);
  for (const Listed& o : listing.outcomes) {
    SCOPED_TRACE(o.path);
    const Command one = RunCommand({"pooled_ledger"}, "10 20 30 40 0", o.path.c_str());
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("\n" + o.body), std::string::npos);
  }
}

// One outcome: no count of no states, no others to part from, and a replay
// command that runs as it is written.
TEST(LedgerExplore, OneOutcomeIsToldAsOne) {
  for (const char* program : {"direct_ledger", "relay_ledger"}) {
    SCOPED_TRACE(program);
    const Command table = RunCommand({program}, "100 -30 0");
    EXPECT_EQ(table.status, 0);
    EXPECT_EQ(table.out.find("0 states"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("Replay it with: LEDGER_SIM_PATH= ledger_explore " +
                             std::string(program) + "\n"),
              std::string::npos)
        << table.out;
    const Command told = RunCommand({"--explain", "1", program}, "100 -30 0");
    EXPECT_EQ(told.out.find("others"), std::string::npos) << told.out;
    EXPECT_TRUE(told.out.ends_with("\nThis is the only outcome.\n")) << told.out;
  }
  const Command branch = RunCommand({"branch_ledger"}, "2 1 100 2 200 1 5 2 7 1 0");
  EXPECT_NE(branch.out.find("Every schedule gives it.\n"), std::string::npos) << branch.out;
  EXPECT_NE(branch.out.find("Replay it with: LEDGER_SIM_PATH=0"), std::string::npos);
}

TEST(LedgerExplore, TheReplayColumnNamesTheWholeCommand) {
  const Command r = RunCommand({"pooled_ledger"}, "10 20 0");
  EXPECT_NE(r.out.find("  replay: LEDGER_SIM_PATH=<path> ledger_explore pooled_ledger\n"),
            std::string::npos)
      << r.out;
}

// Pages of 40 rows: each says how many rows come after it, the last none,
// and a page past the last is refused as an outcome past the last is.
TEST(LedgerExplore, EveryPageSaysWhatComesAfterItAndNoPageIsPastTheLast) {
  const std::string input = "1 2 4 8 16 0";  // 98 outcomes
  struct Page {
    const char* page;
    std::size_t first, rows;
    std::string trailer;
  };
  const std::vector<Page> pages = {
      {"1", 1, 40,
       "  ... 58 more rows not shown (--page 2 shows the next page, --all every row)\n"},
      {"2", 41, 40,
       "  ... 18 more rows not shown (--page 3 shows the next page, --all every row)\n"},
      {"3", 81, 18, ""},
  };
  for (const Page& p : pages) {
    SCOPED_TRACE(p.page);
    const Command r = RunCommand({"--page", p.page, "pooled_ledger"}, input);
    EXPECT_EQ(r.status, 0);
    std::vector<std::uint64_t> numbers;
    std::string trailer;
    for (const std::string& line : Lines(r.out)) {
      std::istringstream fields(line);
      std::uint64_t k = 0;
      std::string cell;
      if (line.starts_with("  ... ")) {
        trailer = line + "\n";
      } else if (line.size() > 8 && line[8] != ' ' && (fields >> k) && (fields >> cell) &&
                 cell.size() == 5 && cell.find_first_not_of("0123456789") == std::string::npos) {
        numbers.push_back(k);
      }
    }
    ASSERT_EQ(numbers.size(), p.rows);
    EXPECT_EQ(numbers.front(), p.first);
    EXPECT_EQ(numbers.back(), p.first + p.rows - 1);
    EXPECT_EQ(trailer, p.trailer);
  }
  for (const char* past : {"4", "9"}) {
    const Command r = RunCommand({"--page", past, "pooled_ledger"}, input);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ledger_explore: --page " + std::string(past) +
                         ": there are 98 outcomes, 3 pages of 40 rows\n");
  }
  const Command one = RunCommand({"--page", "2", "pooled_ledger"}, "10 20 0");
  EXPECT_EQ(one.status, 2);
  EXPECT_EQ(one.err, "ledger_explore: --page 2: there are 2 outcomes, 1 page of 40 rows\n");
}

// The explanation ends as the outcome does: its stderr line and status.
TEST(LedgerExplore, AnExplanationEndsWithTheOutcomesStderrLineAndExitStatus) {
  const Command r = RunCommand({"--explain", "1", "pooled_ledger"}, "5 -5 5 x");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with(
      "\nstderr: pooled_ledger: transaction 4: bad token \"x\" at line 1, column 8, not a "
      "32-bit integer\nexit status: 1\n"))
      << r.out;
  const Command quiet = RunCommand({"--explain", "1", "pooled_ledger"}, "5 -5 0");
  EXPECT_EQ(quiet.out.find("exit status"), std::string::npos);
  if (port::CanRunProcesses()) {
    const Command real = RunCommand({"--explain", "1", "--runs", "2", "direct_ledger"}, "5 x");
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_TRUE(real.out.ends_with(
        "\nThis is the only outcome.\n2 of the 2 real runs gave it.\n\nstderr: direct_ledger: "
        "transaction 2: bad token \"x\" at line 1, column 3, not a 32-bit integer\nexit status: "
        "1\n"))
        << real.out;
  }
}

TEST(LedgerExplore, ExplainAndRunsAreRefusedUnderASimPath) {
  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{"--explain", "1", "pooled_ledger"},
        std::vector<std::string_view>{"--runs", "2", "pooled_ledger"}}) {
    const Command r = RunCommand(args, "10 20 0", "0.0.0.0");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.reads, 0);
    EXPECT_NE(r.err.find("LEDGER_SIM_PATH asks for one schedule's"), std::string::npos) << r.err;
  }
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
    EXPECT_NE(some.err.find(", but the run makes "), std::string::npos) << some.err;
  }
  // What is not a path is quoted with its control bytes escaped.
  const Command hostile = RunCommand({"pooled_ledger"}, "10 20 0", "0\n1\x1b[31m");
  EXPECT_EQ(hostile.err,
            "ledger_explore: LEDGER_SIM_PATH=\"0\\x0a1\\x1b[31m\" is not a schedule's path "
            "(numbers joined by dots, as 0.1.1.0)\n");
}

// The sum of the numbers in a column: of the table's rows, those that
// match a row of the table printed, or of the page's cells of a class.
std::uint64_t RealRunsOnThePage(const std::string& html) {
  const std::string cell = "<td class=\"real\">";
  std::uint64_t sum = 0;
  for (std::size_t at = html.find(cell); at != std::string::npos; at = html.find(cell, at + 1)) {
    sum += std::stoull(html.substr(at + cell.size()));
  }
  return sum;
}

// The program itself, run beside the explorer (from the build tree, as the
// test runs there): every real run is one of the outcomes, and the counts
// on the table and the page add up to the runs made. Which outcome comes
// up how often is the machine's business, not the test's.
TEST(LedgerExplore, RealRunsAreCountedOnTheTableAndThePage) {
  if (!port::CanRunProcesses()) {
    GTEST_SKIP() << "no real runs on this platform";
  }
  const std::string name =
      (std::filesystem::temp_directory_path() /
       ("ledger_explore_page_" + std::to_string(std::random_device{}()) + ".html"))
          .string();
  const Command r =
      RunCommand({"--runs", "7", "--html", name.c_str(), "pooled_ledger"}, "10 20 30 0");
  std::ifstream page(name);
  const std::string html((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
  std::remove(name.c_str());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::uint64_t onTable = 0;
  for (const std::string& line : Lines(r.out)) {
    std::istringstream row(line);
    std::uint64_t k = 0;
    std::vector<std::string> cells;
    std::string cell;
    if (!(row >> k)) {
      continue;
    }
    while (row >> cell) {
      cells.push_back(cell);
    }
    // balances, schedules, real runs, path (not a balance's "holds ..." line)
    if (cells.size() >= 5 && cells[0].size() == 5 &&
        cells[0].find_first_not_of("0123456789") == std::string::npos) {
      onTable += std::stoull(cells[cells.size() - (line.ends_with("<- timed") ? 4 : 2)]);
    }
  }
  EXPECT_EQ(onTable, 7u) << r.out;
  EXPECT_NE(r.out.find("real runs: how many of 7 runs of the program itself"), std::string::npos);
  EXPECT_NE(html.find("<th>real runs</th>"), std::string::npos);
  EXPECT_NE(html.find("replay: LEDGER_SIM_PATH=&lt;path&gt; ledger_explore pooled_ledger"),
            std::string::npos);
  EXPECT_EQ(RealRunsOnThePage(html), 7u);

  const Command one = RunCommand({"--runs", "2", "direct_ledger"}, "5 0");
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.out.find("\nAll 2 real runs of the program gave it too.\n"), std::string::npos)
      << one.out;
}

// Either failure gives status 2 and the system's error text on stderr. A failed read must leave
// stdout empty, with no partial listing.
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
