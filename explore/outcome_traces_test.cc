// --trace DIR: one trace per outcome, of a run that gives that outcome, in
// the scheduler's virtual time; and the directory or a file that cannot be
// written, reported with status 2.
#include "explore/outcome_traces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "explore/ledger_explore.h"
#include "ledger/program_list.h"
#include "ledger/testing/lines.h"
#include "ledger/testing/memory_console.h"
#include "ledger/testing/trace_events.h"

namespace explore {
namespace {

namespace fs = std::filesystem;
using ledger::test::EventsNamed;
using ledger::test::TraceEvent;

// A directory of its own for each test, empty at the start.
class OutcomeTraces : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::path(::testing::TempDir()) /
        ("explore_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an earlier run may have left, since some tests check that a file does not exist.
    // The directory is not made here: each test makes it or has the code under test do so.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Dir() const { return dir_.string(); }

  std::vector<TraceEvent> ReadTrace(std::size_t k) const { return ReadTraceIn(Dir(), k); }
  // Takes the directory as an argument for the test that writes into a nested one. A parse error
  // fails the test but does not end it: the events read so far are returned and the caller's
  // checks still run.
  static std::vector<TraceEvent> ReadTraceIn(const std::string& dir, std::size_t k) {
    std::ifstream in(TracePath(dir, k), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<TraceEvent> events;
    std::string error;
    EXPECT_TRUE(ParseTrace(text.str(), events, error)) << "outcome " << k << ": " << error;
    return events;
  }

  fs::path dir_;
};

// A path as messages quote it: a backslash (Windows) as \x5c.
std::string Quoted(const std::string& path) {
  // Handles the quotes and the backslash only, so the temporary directory's path must hold no
  // other character that messages would escape.
  std::string quoted = "\"";
  for (const char c : path) {
    quoted += c == '\\' ? std::string("\\x5c") : std::string(1, c);
  }
  quoted += '"';
  return quoted;
}

// The balances of an outcome's transaction lines.
std::vector<std::int64_t> LineBalances(const std::string& out) {
  std::vector<std::int64_t> balances;
  for (const ledger::test::TxLine& tx : ledger::test::ParseRun(out).tx) {
    balances.push_back(tx.balance);
  }
  return balances;
}

// The holds of the trace by account, each list in time order, one after
// another, 10 ms of virtual time each, each reading what the one before
// wrote back; returns the last balance of each account.
std::map<std::int64_t, std::int64_t> CheckHolds(
    const std::vector<TraceEvent>& events, const std::map<std::int64_t, std::int64_t>& opening) {
  std::map<std::int64_t, std::vector<TraceEvent>> byAccount;
  for (const TraceEvent& hold : EventsNamed(events, "hold")) {
    byAccount[hold.args.at("account")].push_back(hold);
  }
  // Starting from the opening balances makes the first hold of each account checked too: its
  // "before" must be the opening balance.
  std::map<std::int64_t, std::int64_t> last = opening;
  for (auto& [account, holds] : byAccount) {
    std::sort(holds.begin(), holds.end(),
              [](const TraceEvent& a, const TraceEvent& b) { return a.tsNs < b.tsNs; });
    // The time at which the previous hold of this account ended. The next may start at that very
    // moment but not earlier; holds of different accounts may overlap, as each account starts
    // again from 0.
    std::int64_t free = 0;
    for (const TraceEvent& hold : holds) {
      EXPECT_EQ(hold.durNs, 10 * 1000000);
      EXPECT_GE(hold.tsNs, free) << "holds of account " << account << " overlap";
      EXPECT_EQ(hold.args.at("before"), last[account]);
      last[account] = hold.args.at("after");
      free = hold.EndNs();
    }
  }
  return last;
}

TEST_F(OutcomeTraces, EachPooledOutcomeHasATraceOfARunThatPrintsIt) {
  const Exploration e = ExploreSchedules(*ledger::FindProgram("pooled_ledger"), "10 20 30 0");
  ASSERT_GT(e.outcomes.size(), 1u);
  ledger::test::MemoryConsole mc("");
  ASSERT_TRUE(MakeTraceDirectory(mc.con(), Dir()));
  ASSERT_TRUE(WriteTraces(mc.con(), Dir(), *ledger::FindProgram("pooled_ledger"), "10 20 30 0",
                          e.outcomes));
  EXPECT_EQ(mc.con().message.len, 0u);
  // One past the last outcome: there must be no more files than outcomes.
  EXPECT_FALSE(fs::exists(TracePath(Dir(), e.outcomes.size() + 1)));
  for (std::size_t k = 1; k <= e.outcomes.size(); ++k) {
    SCOPED_TRACE("outcome " + std::to_string(k));
    const std::vector<TraceEvent> events = ReadTrace(k);
    std::vector<std::int64_t> shown;
    for (const TraceEvent& line : EventsNamed(events, "line", 0)) {
      shown.push_back(line.args.at("balance"));
    }
    // Compares the balances in order, so the trace must show the very sequence this outcome
    // printed, not just the same set of values.
    EXPECT_EQ(shown, LineBalances(e.outcomes[k - 1].output.out));
    EXPECT_EQ(EventsNamed(events, "worker").size(), 3u);
    // The printed balances differ between outcomes but the final one does not: 10000 + 10 + 20 +
    // 30 = 10060, in whichever order the holds came.
    EXPECT_EQ(CheckHolds(events, {{1, 10000}}), (std::map<std::int64_t, std::int64_t>{{1, 10060}}));
  }
}

// The balance of `account` that a line written at `ns` shows, by the
// picture's rule: what the last hold of that account that ended by then
// wrote, or the opening balance.
std::int64_t ShownAt(const std::vector<TraceEvent>& events, std::int64_t account, std::int64_t ns,
                     std::int64_t opening) {
  std::vector<TraceEvent> holds;
  for (const TraceEvent& hold : EventsNamed(events, "hold")) {
    if (hold.args.at("account") == account && hold.EndNs() <= ns) {
      holds.push_back(hold);
    }
  }
  const auto last = std::max_element(
      holds.begin(), holds.end(),
      [](const TraceEvent& a, const TraceEvent& b) { return a.EndNs() < b.EndNs(); });
  return last == holds.end() ? opening : last->args.at("after");
}

// The final table of branch_ledger's output: each account's balance.
std::map<std::int64_t, std::int64_t> FinalTable(const std::string& out) {
  std::map<std::int64_t, std::int64_t> table;
  const std::vector<std::string> lines = ledger::test::Lines(out);
  const auto rule = std::find(lines.begin(), lines.end(), std::string(40, '-'));
  for (auto line = rule; line != lines.end(); ++line) {
    long long number = 0;
    long long balance = 0;
    if (std::sscanf(line->c_str(), "Number:%lld\tBalance:%lld", &number, &balance) == 2) {
      table[number] = balance;
    }
  }
  return table;
}

// Time follows cause: in the trace of every outcome, each line shows
// exactly the holds that ended by its time (for branch_ledger, whose lines
// are its final table, by the end of the final wait), the holds of each
// account one after another.
TEST_F(OutcomeTraces, EveryLineShowsExactlyTheHoldsThatEndedByItsTime) {
  struct Case {
    std::string program;
    std::string input;
    std::map<std::int64_t, std::int64_t> opening;
  };
  const std::vector<Case> cases = {
      {"pooled_ledger", "10 20 30 40 0", {{1, 10000}}},
      {"pooled_ledger", "10 20 30 40 50 60 0", {{1, 10000}}},
      {"branch_ledger", "3 1 100 2 200 3 300 3 50 1 10 1 0", {{1, 100}, {2, 200}, {3, 300}}},
      {"branch_ledger", "2 1 100 2 200 1 50 2 -30 1 -20 2 5 1 7 2 -1 1 0", {{1, 100}, {2, 200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " < " + c.input);
    const ledger::Program& target = *ledger::FindProgram(c.program);
    const Exploration e = ExploreSchedules(target, c.input);
    ledger::test::MemoryConsole mc("");
    const std::string dir = Dir() + "/" + std::to_string(&c - cases.data());
    ASSERT_TRUE(MakeTraceDirectory(mc.con(), dir));
    ASSERT_TRUE(WriteTraces(mc.con(), dir, target, c.input, e.outcomes));
    for (std::size_t k = 1; k <= e.outcomes.size(); ++k) {
      SCOPED_TRACE("outcome " + std::to_string(k));
      const std::vector<TraceEvent> events = ReadTraceIn(dir, k);
      CheckHolds(events, c.opening);
      for (const TraceEvent& line : EventsNamed(events, "line", 0)) {
        EXPECT_EQ(line.args.at("balance"), ShownAt(events, 1, line.tsNs, 10000))
            << "the line of sn " << line.args.at("sn") << " at " << line.tsNs << " ns";
      }
      if (c.program == "branch_ledger") {
        const std::vector<TraceEvent> waits = EventsNamed(events, "final wait", 0);
        ASSERT_EQ(waits.size(), 1u);
        for (const auto& [account, balance] : FinalTable(e.outcomes[k - 1].output.out)) {
          EXPECT_EQ(balance, ShownAt(events, account, waits[0].EndNs(), c.opening.at(account)))
              << "account " << account;
        }
      }
    }
  }
}

TEST_F(OutcomeTraces, BranchHoldsOfOneAccountFollowOneAnother) {
  // Two accounts, 1 opening with 100 and 2 with 200, then four transactions. Account 1 gets 50 and
  // -20 and ends at 130; account 2 gets -30 and 5 and ends at 175.
  const std::string input = "2 1 100 2 200 1 50 2 -30 1 -20 2 5 1 0";
  const ledger::Program& branch = *ledger::FindProgram("branch_ledger");
  const Exploration e = ExploreSchedules(branch, input);
  ASSERT_EQ(e.outcomes.size(), 1u);
  ledger::test::MemoryConsole mc("");
  // Two levels below a directory that does not exist yet, so MakeTraceDirectory has to make the
  // parents as well.
  const std::string nested = Dir() + "/nested/deeper";
  ASSERT_TRUE(MakeTraceDirectory(mc.con(), nested));
  ASSERT_TRUE(WriteTraces(mc.con(), nested, branch, input, e.outcomes));
  const std::vector<TraceEvent> events = ReadTraceIn(nested, 1);
  EXPECT_EQ(EventsNamed(events, "hold").size(), 4u);
  EXPECT_EQ(CheckHolds(events, {{1, 100}, {2, 200}}),
            (std::map<std::int64_t, std::int64_t>{{1, 130}, {2, 175}}));
}

TEST_F(OutcomeTraces, TheCommandWritesOneFilePerOutcomeAndTheReplayOne) {
  ledger::test::MemoryConsole all("10 20 0");
  // A named string, because args holds only views: it must live until the second call of Main
  // below.
  const std::string trace = "--trace=" + Dir();
  std::vector<std::string_view> args = {trace, "pooled_ledger"};
  EXPECT_EQ(Main(args, all.con(), nullptr), 0);
  EXPECT_NE(all.out.find("pooled_ledger: 2 outcomes over "), std::string::npos) << all.out;
  EXPECT_TRUE(fs::exists(TracePath(Dir(), 2)));
  EXPECT_FALSE(fs::exists(TracePath(Dir(), 3)));

  // Without this the files of the first run would still be there and could satisfy the check on
  // outcome 1, or break the one that outcome 2 has no file.
  fs::remove_all(dir_);
  const Exploration e = ExploreSchedules(*ledger::FindProgram("pooled_ledger"), "10 20 0");
  ASSERT_EQ(e.outcomes.size(), 2u);
  const std::string path = port::sim::PathText(e.outcomes[1].path);
  ledger::test::MemoryConsole one("10 20 0");
  // With a path as its third argument Main replays that one schedule instead of exploring. The
  // path is the second outcome's, yet its trace goes to outcome-1.json, since a replay has a
  // single outcome.
  EXPECT_EQ(Main(args, one.con(), path.c_str()), 0) << one.err;
  EXPECT_EQ(EventsNamed(ReadTrace(1), "line").size(), 2u);
  EXPECT_FALSE(fs::exists(TracePath(Dir(), 2)));
}

TEST_F(OutcomeTraces, ADirectoryThatCannotBeMadeStopsTheRunBeforeItReads) {
  fs::create_directories(dir_);
  // An ordinary file where the trace directory should go makes the creation fail.
  std::ofstream(dir_ / "file") << "x";
  const std::string trace = (dir_ / "file").string();
  ledger::test::MemoryConsole mc("10 20 0");
  const std::vector<std::string_view> args = {"--trace", trace, "pooled_ledger"};
  EXPECT_EQ(Main(args, mc.con(), nullptr), 2);
  EXPECT_EQ(mc.out, "");
  EXPECT_TRUE(
      mc.err.starts_with("ledger_explore: cannot make the trace directory " + Quoted(trace) + ": "))
      << mc.err;
  // The directory is tried before any input is read, so a bad one costs the user no typing and no
  // exploration.
  EXPECT_EQ(mc.reads, 0);
}

TEST_F(OutcomeTraces, AFileThatCannotBeOpenedIsReportedAfterTheListing) {
  // Only the second outcome's path is blocked, so the failure comes once the exploration is done
  // and the listing is out: the output must still hold the listing although the status is 2.
  fs::create_directories(fs::path(TracePath(Dir(), 2)));  // a directory where a file goes
  ledger::test::MemoryConsole mc("10 20 0");
  const std::string dir = Dir();
  const std::vector<std::string_view> args = {"--trace", dir, "pooled_ledger"};
  EXPECT_EQ(Main(args, mc.con(), nullptr), 2);
  EXPECT_NE(mc.out.find("pooled_ledger: 2 outcomes over "), std::string::npos) << mc.out;
  EXPECT_TRUE(mc.err.starts_with("ledger_explore: cannot open the trace file " +
                                 Quoted(TracePath(Dir(), 2)) + ": "))
      << mc.err;
  // A single line end in all: the problem is reported once, with nothing after it.
  EXPECT_EQ(std::count(mc.err.begin(), mc.err.end(), '\n'), 1);
}

}  // namespace
}  // namespace explore
