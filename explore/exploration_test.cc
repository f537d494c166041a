// The explorer's outcomes are exactly the outputs a program can print:
// for pooled_ledger, the set a model of the program on real threads gives,
// worked out here without the scheduler; for the other three, the one
// output their discipline allows.
#include "explore/exploration.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <set>

#include "ledger/account.h"
#include "ledger/console.h"
#include "ledger/messages.h"
#include "ledger/program_list.h"
#include "ledger/report.h"
#include "ledger/testing/oracle.h"
#include "port/sim/carrier.h"
#include "port/thread.h"

namespace explore {
namespace {

using ledger::test::BranchOutput;
using ledger::test::ClosingLine;
using ledger::test::DirectOutput;
using ledger::test::OpeningLine;
using ledger::test::RelayOutput;
using ledger::test::TransactionLine;

const ledger::Program& Pooled() { return *ledger::FindProgram("pooled_ledger"); }

// Where the search's threads take turns through the kernel (under
// ThreadSanitizer, on Windows), each hand-over costs a hundred times more:
// the largest cases are left to the other builds.
bool SearchOnThreads() { return port::sim::internal::FiberCarrier() == nullptr; }

std::set<std::string> Outputs(const Exploration& e) {
  std::set<std::string> outs;
  for (const Outcome& o : e.outcomes) {
    outs.insert(o.output.out);
  }
  return outs;
}

// pooled_ledger's stdout for a run of amounts whose transaction lines show
// the given balances.
std::string PooledOutput(const std::vector<std::int32_t>& vals,
                         const std::vector<std::int64_t>& lineBalances) {
  std::string out = OpeningLine();
  std::int64_t closing = 10000;
  for (std::size_t k = 0; k < vals.size(); ++k) {
    out += TransactionLine(static_cast<std::int64_t>(k) + 1, vals[k], lineBalances[k]);
    closing += vals[k];
  }
  return out + ClosingLine(closing);
}

// "10 20 30 40 0", worked out by hand. A line shows 10000 plus the amounts
// of the holds that ended before it (the lock serialises the holds, and the
// main thread reads the balance between them). A worker can run only once
// its line is out, so line k shows at most the first k - 1 amounts, and
// what a line shows a later one shows too. Line 4 waits for a free slot, so
// at least one of the first three workers has ended. The sets of ended
// holds before lines 2, 3 and 4, with the balances they show:
//   {} {} then any non-empty set of {10,20,30}: 10010 10020 10030 10040 10050 10060
//   {} {10} then a set holding 10:               10010 10030 10040 10060
//   {} {20} then a set holding 20:               10020 10030 10050 10060
//   {} {10,20} then a set holding both:          10030 10060
//   {10} {10} then a set holding 10:             10010 10030 10040 10060
//   {10} {10,20} then a set holding both:        10030 10060
// ({10,20} and {30} both show 10030.)
TEST(PooledExploration, ABurstOfFourShowsTheTwentyTwoOutputsWorkedOutByHand) {
  const std::vector<std::int32_t> vals = {10, 20, 30, 40};
  const std::vector<std::pair<std::array<std::int64_t, 2>, std::vector<std::int64_t>>> lines = {
      {{10000, 10000}, {10010, 10020, 10030, 10040, 10050, 10060}},
      {{10000, 10010}, {10010, 10030, 10040, 10060}},
      {{10000, 10020}, {10020, 10030, 10050, 10060}},
      {{10000, 10030}, {10030, 10060}},
      {{10010, 10010}, {10010, 10030, 10040, 10060}},
      {{10010, 10030}, {10030, 10060}},
  };
  std::set<std::string> expected;
  for (const auto& [first, fourth] : lines) {
    for (const std::int64_t line4 : fourth) {
      expected.insert(PooledOutput(vals, {10000, first[0], first[1], line4}));
    }
  }
  ASSERT_EQ(expected.size(), 22u);

  const Exploration e = ExploreSchedules(Pooled(), "10 20 30 40 0");
  EXPECT_TRUE(e.complete);
  EXPECT_EQ(Outputs(e), expected);
  EXPECT_EQ(e.outcomes.size(), 22u) << "an output listed twice";
}

// An independent model of pooled_ledger on real threads: every interleaving
// of the main thread's steps with the workers' steps, by the program's
// rules. The main thread, for each transaction: from the fourth on, waits
// until a worker in a slot has ended and takes the lowest such slot; then
// (other threads may go on in between) writes the line with the balance as
// it is and releases the transaction's worker in that slot. Last it waits
// for every worker and writes the closing line. A released worker makes its
// held update in one step (the lock serialises them, and the main thread
// sees the balance before or after the write-back), then, in another step,
// ends. Each line shows the amounts of the workers that have made their
// update: Readings says which, by sn and balance.
class PooledModel {
 public:
  explicit PooledModel(std::vector<std::int32_t> vals) : vals_(std::move(vals)) {
    State start;
    start.stage.assign(vals_.size(), Stage::created);
    start.out = OpeningLine();
    Visit(start);
  }

  const std::set<std::string>& Outputs() const { return outputs_; }

  // Worker K (sn K) at bit K - 1, as Exploration::readings has them.
  using Readings = std::map<std::pair<std::int64_t, std::int64_t>, std::set<std::uint64_t>>;
  const Readings& LineReadings() const { return readings_; }

 private:
  static constexpr std::size_t kSlots = 3;
  enum class Stage { created, released, updated, ended };
  struct State {
    std::size_t next = 0;  // the transaction the main thread is at
    int slotTaken = -1;    // the slot its wait gave, while the line is not out
    std::array<int, kSlots> inSlot = {-1, -1, -1};
    std::vector<Stage> stage;
    std::int64_t balance = 10000;
    std::string out;
  };

  void Visit(const State& s) {
    if (!seen_.insert(Key(s)).second) {
      return;
    }
    MainStep(s);
    for (std::size_t i = 0; i < vals_.size(); ++i) {
      if (s.stage[i] == Stage::released || s.stage[i] == Stage::updated) {
        State t = s;
        t.stage[i] = s.stage[i] == Stage::released ? Stage::updated : Stage::ended;
        t.balance += s.stage[i] == Stage::released ? vals_[i] : 0;
        Visit(t);
      }
    }
  }

  void MainStep(const State& s) {
    const auto ended = [&s](int w) { return w >= 0 && s.stage[w] == Stage::ended; };
    if (s.next == vals_.size()) {
      if (std::all_of(s.stage.begin(), s.stage.end(), [](Stage g) { return g == Stage::ended; })) {
        outputs_.insert(s.out + ClosingLine(s.balance));
      }
      return;
    }
    State t = s;
    if (s.next >= kSlots && s.slotTaken < 0) {
      const auto free = std::find_if(s.inSlot.begin(), s.inSlot.end(), ended);
      if (free == s.inSlot.end()) {
        return;  // the wait goes on
      }
      t.slotTaken = static_cast<int>(free - s.inSlot.begin());
      Visit(t);
      return;
    }
    const auto slot = s.next < kSlots ? s.next : static_cast<std::size_t>(s.slotTaken);
    t.out += TransactionLine(static_cast<std::int64_t>(s.next) + 1, vals_[s.next], s.balance);
    std::uint64_t made = 0;
    for (std::size_t i = 0; i < vals_.size(); ++i) {
      made |=
          s.stage[i] == Stage::updated || s.stage[i] == Stage::ended ? std::uint64_t{1} << i : 0;
    }
    readings_[{static_cast<std::int64_t>(s.next) + 1, s.balance}].insert(made);
    t.inSlot[slot] = static_cast<int>(s.next);
    t.stage[s.next] = Stage::released;
    t.slotTaken = -1;
    ++t.next;
    Visit(t);
  }

  static std::string Key(const State& s) {
    std::string key = std::to_string(s.next);
    for (const int n : {s.slotTaken, s.inSlot[0], s.inSlot[1], s.inSlot[2]}) {
      key += ',';
      key += std::to_string(n);
    }
    for (const Stage g : s.stage) {
      key += static_cast<char>('a' + static_cast<int>(g));
    }
    return key + s.out;
  }

  std::vector<std::int32_t> vals_;
  std::set<std::string> seen_;
  std::set<std::string> outputs_;
  Readings readings_;
};

struct PooledCase {
  std::string input;
  std::vector<std::int32_t> vals;  // the transactions it reads
  std::string err;                 // its stderr line
};

TEST(PooledExploration, OutcomesAreExactlyTheOutputsOfAModelOfTheProgram) {
  const std::vector<PooledCase> cases = {
      {"0", {}, ""},
      {"10 0", {10}, ""},
      {"10 -20 0", {10, -20}, ""},
      {"10 20 30 0", {10, 20, 30}, ""},
      // Every set of amounts has a sum of its own.
      {"1 2 4 8 0", {1, 2, 4, 8}, ""},
      {"100 -1 -100 1 0", {100, -1, -100, 1}, ""},
      {"10 20 30 x 40 0",
       {10, 20, 30},
       "pooled_ledger: transaction 4: bad token \"x\" at line 1, column 10, not a 32-bit "
       "integer\n"},
      {"5 -7 3 9",
       {5, -7, 3, 9},
       "pooled_ledger: transaction 5: input ended at line 1, column 9, before the terminating "
       "0\n"},
  };
  std::vector<PooledCase> all = cases;
  if (!SearchOnThreads()) {
    // Past what the search of schedules could finish: slots reused many times.
    all.push_back({"1 2 4 8 16 32 0", {1, 2, 4, 8, 16, 32}, ""});
    all.push_back({"3 -5 7 -11 13 -17 19 0", {3, -5, 7, -11, 13, -17, 19}, ""});
  }
  for (const PooledCase& c : all) {
    SCOPED_TRACE(c.input);
    const std::set<std::string> expected = PooledModel(c.vals).Outputs();
    const Exploration e = ExploreSchedules(Pooled(), c.input);
    EXPECT_TRUE(e.complete);
    EXPECT_EQ(Outputs(e), expected);
    EXPECT_EQ(e.outcomes.size(), expected.size()) << "an output listed twice";
    for (const Outcome& o : e.outcomes) {
      EXPECT_EQ(o.output.err, c.err);
      EXPECT_EQ(o.output.status, c.err.empty() ? 0 : 1);
    }
  }
}

// Which amounts a balance holds comes from the runs that print it, never
// from sums: where different sets of amounts add up alike (10 + 20 = 30,
// 20 + 30 = 10 + 40, 5 - 5 = 0) and where each set has a sum of its own,
// the sets the search saw are exactly those of the model's runs: none that
// no run prints, none that one prints left out.
TEST(PooledExploration, EachBalanceHoldsExactlyTheSetsOfTheRunsThatPrintIt) {
  std::vector<PooledCase> cases = {
      {"10 20 30 40 0", {10, 20, 30, 40}, ""},
      {"1 2 4 8 16 0", {1, 2, 4, 8, 16}, ""},
      {"5 -5 5 -5 0", {5, -5, 5, -5}, ""},
      {"10 20 30 x", {10, 20, 30}, ""},
  };
  if (!SearchOnThreads()) {
    cases.push_back({"10 20 30 40 50 60 0", {10, 20, 30, 40, 50, 60}, ""});
    cases.push_back({"1 2 4 8 16 32 0", {1, 2, 4, 8, 16, 32}, ""});
  }
  for (const PooledCase& c : cases) {
    SCOPED_TRACE(c.input);
    const PooledModel model(c.vals);
    const Exploration e = ExploreSchedules(Pooled(), c.input);
    EXPECT_TRUE(e.complete);
    EXPECT_EQ(e.readings, model.LineReadings());
  }
  // The one balance of a collision that no schedule gives: when sn:5 is
  // written, at least two of the four workers before it have ended.
  const Exploration six = ExploreSchedules(Pooled(), "10 20 30 40 50 60 0");
  EXPECT_EQ(six.readings.at({5, 10030}), (std::set<std::uint64_t>{0b0011}));
  EXPECT_EQ(six.readings.at({4, 10030}), (std::set<std::uint64_t>{0b011, 0b100}));
}

// Only the main thread of pooled_ledger reads a balance that held updates
// are writing: elsewhere a line's balance is read after a wait, and the
// search says nothing of which updates made it.
TEST(SingleOutcomeExploration, NoReadingsWhereTheMainThreadReadsNothingUnlocked) {
  for (const auto& [program, input] : std::vector<std::pair<std::string, std::string>>{
           {"relay_ledger", "10 -5 0"}, {"branch_ledger", "2 1 10 2 20 1 5 2 5 1 0"}}) {
    EXPECT_TRUE(ExploreSchedules(*ledger::FindProgram(program), input).readings.empty()) << program;
  }
}

TEST(PooledExploration, CountsAddUpAndEachPathReplaysItsOutcome) {
  const std::string input = "10 -20 40 0";
  const Exploration e = ExploreSchedules(Pooled(), input);
  ASSERT_TRUE(e.complete);
  std::uint64_t sum = 0;
  for (const Outcome& o : e.outcomes) {
    SCOPED_TRACE(port::sim::PathText(o.path));
    EXPECT_GE(o.schedules, 1u);
    sum += o.schedules;
    EXPECT_EQ(PathProblem(Pooled(), input, o.path), "");
    port::sim::Schedule replay;
    replay.path = o.path;
    const ScheduledRun run = RunSchedule(Pooled(), input, replay);
    EXPECT_EQ(run.output, o.output);
    EXPECT_EQ(port::sim::PathOf(run.report), o.path);
  }
  EXPECT_EQ(sum, e.schedules);
  EXPECT_EQ(e.distinct, e.outcomes.size());
  EXPECT_GE(e.counts.runs, 1);
  EXPECT_LE(e.counts.runs, e.counts.steps) << "a run takes at least one step not taken before";
}

TEST(PooledExploration, ABoundOnStatesCutsTheSearchShortWithOutputsItCanPrint) {
  const std::string input = "10 20 30 40 0";
  const Exploration all = ExploreSchedules(Pooled(), input);
  ASSERT_TRUE(all.complete);
  SearchLimits few;
  few.maxStates = all.counts.states / 4;
  const Exploration cut = ExploreSchedules(Pooled(), input, few);
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(cut.counts.end, port::sim::SearchEnd::states);
  EXPECT_LE(cut.counts.states, few.maxStates);
  const std::set<std::string> some = Outputs(cut);
  const std::set<std::string> every = Outputs(all);
  EXPECT_LT(some.size(), every.size());
  EXPECT_TRUE(std::includes(every.begin(), every.end(), some.begin(), some.end()));

  SearchLimits enough;
  enough.maxStates = all.counts.states;
  const Exploration whole = ExploreSchedules(Pooled(), input, enough);
  EXPECT_TRUE(whole.complete);
  EXPECT_EQ(whole.schedules, all.schedules);
}

// Outputs of real runs are found at their place among the outcomes, listed
// or not; an output that no schedule gives is found nowhere.
TEST(PooledExploration, RealOutputsAreFoundAtTheirPlaceAndNoOtherIs) {
  const std::string input = "1 2 4 8 16 0";
  const Exploration all = ExploreSchedules(Pooled(), input);
  ASSERT_TRUE(all.complete);
  SearchLimits limits;
  limits.list = 2;
  for (const std::size_t k : {0u, 1u, 57u, 97u}) {
    RealOutput r;
    r.output = all.outcomes.at(k).output;
    r.runs = 1;
    limits.real.push_back(r);
  }
  RealOutput planted;
  planted.output = all.outcomes.front().output;
  planted.output.out.replace(planted.output.out.find("Balance:10000"), 13, "Balance:10004");
  limits.real.push_back(planted);
  RealOutput otherStatus;
  otherStatus.output = all.outcomes.front().output;
  otherStatus.output.status = 2;
  limits.real.push_back(otherStatus);

  const Exploration e = ExploreSchedules(Pooled(), input, limits);
  ASSERT_EQ(e.real.size(), 6u);
  const std::size_t places[] = {0, 1, 57, 97};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(places[i]);
    ASSERT_TRUE(e.real[i].found);
    EXPECT_EQ(e.real[i].at, places[i]);
    EXPECT_EQ(e.real[i].outcome.output, all.outcomes[places[i]].output);
    EXPECT_EQ(e.real[i].outcome.path, all.outcomes[places[i]].path);
  }
  EXPECT_FALSE(e.real[4].found);
  EXPECT_FALSE(e.real[5].found);
}

// A search cut before it could record a state still lists what the runs
// it finished printed, each a true outcome whose path replays it.
TEST(PooledExploration, ASearchCutAtOnceListsTheOutputsOfTheRunsItFinished) {
  const std::string input = "10 20 30 40 0";
  const std::set<std::string> every = Outputs(ExploreSchedules(Pooled(), input));
  for (const std::int64_t bound : {1, 3}) {
    SCOPED_TRACE(bound);
    SearchLimits few;
    few.maxStates = bound;
    const Exploration cut = ExploreSchedules(Pooled(), input, few);
    EXPECT_FALSE(cut.complete);
    ASSERT_FALSE(cut.outcomes.empty());
    EXPECT_EQ(cut.distinct, cut.outcomes.size());
    const std::set<std::string> some = Outputs(cut);
    EXPECT_EQ(some.size(), cut.outcomes.size());
    EXPECT_TRUE(std::includes(every.begin(), every.end(), some.begin(), some.end()));
    for (std::size_t k = 0; k + 1 < cut.outcomes.size(); ++k) {
      EXPECT_TRUE(port::sim::ListedBefore({cut.outcomes[k].output.out, "0\n", 0, false, {}},
                                          {cut.outcomes[k + 1].output.out, "0\n", 0, false, {}}));
    }
    for (const Outcome& o : cut.outcomes) {
      port::sim::Schedule replay;
      replay.path = o.path;
      EXPECT_EQ(RunSchedule(Pooled(), input, replay).output, o.output);
    }
    ASSERT_TRUE(cut.timedFound);
    EXPECT_EQ(cut.outcomes.at(cut.timedAt).output, cut.timed.output);
  }
}

// With room to explore every state but not to list every outcome, the
// search says it explored them all and that the listing ran short.
TEST(PooledExploration, AListingOutOfRoomIsToldApartFromASearchCutShort) {
  SearchLimits tight;
  tight.maxBytes = std::int64_t{4} << 20;
  const Exploration e = ExploreSchedules(Pooled(), "1 2 4 8 16 32 64 128 256 0", tight);
  if (e.complete) {
    GTEST_SKIP() << "the listing had room";
  }
  EXPECT_EQ(e.counts.end, port::sim::SearchEnd::memory);
  const Exploration whole = ExploreSchedules(Pooled(), "1 2 4 8 16 32 64 128 256 0");
  EXPECT_EQ(e.everyState, e.counts.states == whole.counts.states);
}

TEST(PooledExploration, ABoundOnMemoryStopsTheSearchAndSaysSo) {
  SearchLimits tight;
  tight.maxBytes = 64 << 10;
  const Exploration e = ExploreSchedules(Pooled(), "1 2 4 8 16 32 0", tight);
  EXPECT_FALSE(e.complete);
  EXPECT_FALSE(e.everyState);
  EXPECT_EQ(e.counts.end, port::sim::SearchEnd::memory);
  const std::set<std::string> every = Outputs(ExploreSchedules(Pooled(), "1 2 4 8 16 32 0"));
  const std::set<std::string> some = Outputs(e);
  EXPECT_TRUE(std::includes(every.begin(), every.end(), some.begin(), some.end()));
}

TEST(PooledExploration, AListOfTheFirstOutcomesCountsThemAll) {
  const Exploration all = ExploreSchedules(Pooled(), "10 20 30 40 0");
  SearchLimits three;
  three.list = 3;
  const Exploration first = ExploreSchedules(Pooled(), "10 20 30 40 0", three);
  ASSERT_EQ(first.outcomes.size(), 3u);
  EXPECT_EQ(first.distinct, 22u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(first.outcomes[k].output, all.outcomes[k].output);
    EXPECT_EQ(first.outcomes[k].path, all.outcomes[k].path);
  }
  // Ordered by their lines: line 4's balance rises from one to the next
  // while the lines before it are the same.
  EXPECT_LT(all.outcomes[0].output.out, all.outcomes[1].output.out);
}

// The outputs of every run that the schedule explorer makes (its classes of
// schedules up to steps that commute), gathered the slow way: the search of
// states must find the same set, from a different search of the same runs.
std::set<std::string> OutputsOfEverySchedule(const ledger::Program& target,
                                             std::string_view input) {
  std::set<std::string> outs;
  port::sim::BeginExploring(target.mainReadsGuarded);
  while (port::sim::BeginNextExplored()) {
    const RunOutput output = RunOnMemory(target.run, input);
    port::sim::End();
    outs.insert(std::to_string(output.status) + "|" + output.err + "|" + output.out);
  }
  return outs;
}

TEST(Exploration, FindsWhatTheExplorerOfSchedulesFinds) {
  if (SearchOnThreads()) {
    GTEST_SKIP() << "the schedule explorer's runs take minutes here";
  }
  for (const auto& [program, input] : std::vector<std::pair<std::string, std::string>>{
           {"pooled_ledger", "10 -20 40 5 0"},
           {"pooled_ledger", "1 2 4 x"},
           {"branch_ledger", "2 1 10 2 20 1 1 2 2 1 4 2 8 1 16 1 0"},
       }) {
    SCOPED_TRACE(program + " < " + input);
    const ledger::Program& target = *ledger::FindProgram(program);
    std::set<std::string> found;
    for (const Outcome& o : ExploreSchedules(target, input).outcomes) {
      found.insert(std::to_string(o.output.status) + "|" + o.output.err + "|" + o.output.out);
    }
    EXPECT_EQ(found, OutputsOfEverySchedule(target, input));
  }
}

// Balances compared as numbers, not as text: 9990 comes before 10000.
TEST(PooledExploration, OutcomesAreOrderedByTheirBalancesLineByLine) {
  const Exploration e = ExploreSchedules(Pooled(), "10 -20 40 0");
  std::vector<std::vector<std::int64_t>> seen;
  for (const Outcome& o : e.outcomes) {
    std::vector<std::int64_t> balances;
    for (std::size_t at = o.output.out.find("Balance:"); at != std::string::npos;
         at = o.output.out.find("Balance:", at + 1)) {
      balances.push_back(std::stoll(o.output.out.substr(at + 8)));
    }
    seen.push_back(balances);
  }
  ASSERT_GT(seen.size(), 2u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.front(), (std::vector<std::int64_t>{10000, 10000, 9980}));
}

struct SingleCase {
  std::string program;
  std::string input;
  std::string out;
  std::string err;
  int status;
};

// direct_ledger runs no worker, relay_ledger one at a time, and
// branch_ledger prints only the table before and after: each has one
// output whatever the order of its threads.
TEST(SingleOutcomeExploration, DirectRelayAndBranchGiveTheirOneOutput) {
  const std::vector<SingleCase> cases = {
      {"direct_ledger", "100 -30 0", DirectOutput({100, -30}), "", 0},
      {"direct_ledger", "7 1.5 0", DirectOutput({7}),
       "direct_ledger: transaction 2: bad token \"1.5\" at line 1, column 3, not a 32-bit "
       "integer\n",
       1},
      {"relay_ledger", "100 -30 7 0", RelayOutput({100, -30, 7}, 3, 3, true), "", 0},
      {"relay_ledger", "1 2 3 4 5 6 0", RelayOutput({1, 2, 3, 4, 5, 6}, 6, 6, true), "", 0},
      {"relay_ledger", "5", RelayOutput({5}, 1, 1, true),
       "relay_ledger: transaction 2: input ended at line 1, column 2, before the terminating 0\n",
       1},
      {"branch_ledger", "2 2 200 1 100 1 50 2 -30 1 -20 1 0", BranchOutput({100, 200}, {130, 170}),
       "", 0},
      // All on one account: the most schedules.
      {"branch_ledger", "1 1 0 1 1 1 2 1 3 1 4 1 5 1 0", BranchOutput({0}, {15}), "", 0},
      {"branch_ledger", "3 1 1 2 2 3 3 1 10 2 20 3 30 1 -1 2 -2 3 -3 2 0",
       BranchOutput({1, 2, 3}, {10, 20, 30}), "", 0},
      {"branch_ledger", "2 1 5 2 5 1 1 3 1 2 1 0", BranchOutput({5, 5}, {6, 5}),
       "branch_ledger: transaction 2: not applied: account number 3 at line 1, column 15 names "
       "no account (accounts are 1..2)\n",
       1},
      {"branch_ledger", "2 1 5 1 6", "",
       "branch_ledger: account record 2: account number 1 at line 1, column 7 was given before "
       "(accounts are 1..2)\n",
       1},
  };
  std::vector<SingleCase> all = cases;
  if (!SearchOnThreads()) {
    // Slots reused: eight transactions on one account, then on two.
    all.push_back({"branch_ledger", "1 1 0 1 1 1 2 1 4 1 8 1 16 1 32 1 64 1 128 1 0",
                   BranchOutput({0}, {255}), "", 0});
    all.push_back({"branch_ledger", "2 1 0 2 0 1 1 2 2 1 4 2 8 1 16 2 32 1 64 2 128 1 0",
                   BranchOutput({0, 0}, {85, 170}), "", 0});
  }
  for (const SingleCase& c : all) {
    SCOPED_TRACE(c.program + " < " + c.input);
    const Exploration e = ExploreSchedules(*ledger::FindProgram(c.program), c.input);
    EXPECT_TRUE(e.complete);
    ASSERT_EQ(e.outcomes.size(), 1u);
    EXPECT_EQ(e.outcomes[0].output, (RunOutput{c.status, c.out, c.err}));
    EXPECT_EQ(e.outcomes[0].schedules, e.schedules);
  }
}

// A program whose output differs between schedules in its stderr line
// alone: the main thread releases a worker that adds 1 under a lock, reads
// the value at once without the lock, and reports what it saw.
port::Lock sawLock;
std::int64_t sawValue = 0;

std::uint32_t AddOne(port::WorkerArg) {
  ledger::HeldUpdate(sawLock, sawValue, 1);
  return 0;
}

int SaysWhatItSaw(ledger::Console& con) {
  con.program = "saw";
  sawValue = 0;
  const port::ThreadHandle h = port::CreateSuspended(AddOne, 0);
  port::Resume(h);
  const std::int64_t seen = ledger::ReadBalanceUnlocked(sawValue);
  ledger::Put(con.out, "the same line\n");
  ledger::ReportProblem(con, {}, seen == 0 ? "nothing yet" : "the worker's");
  port::WaitOne(h);
  port::CloseThread(h);
  return ledger::Finish(con, 1);
}

TEST(Exploration, OutcomesThatDifferInTheirStderrLineAloneAreTwo) {
  const ledger::Program saw = {.name = "saw",
                               .about = "",
                               .input = "",
                               .output = "",
                               .ownStatuses = "",
                               .run = SaysWhatItSaw,
                               .scan = ledger::ScanAmounts,
                               .mainReadsGuarded = true,
                               .limits = {1, 1}};
  const Exploration e = ExploreSchedules(saw, "0");
  ASSERT_TRUE(e.complete);
  ASSERT_EQ(e.outcomes.size(), 2u);
  std::set<std::string> errs;
  for (const Outcome& o : e.outcomes) {
    EXPECT_EQ(o.output.out, "the same line\n");
    EXPECT_EQ(o.output.status, 1);
    errs.insert(o.output.err);
  }
  EXPECT_EQ(errs, (std::set<std::string>{"saw: nothing yet\n", "saw: the worker's\n"}));
}

TEST(PathProblem, SaysWhichChoiceOfAPathDoesNotFitTheInput) {
  const std::string input = "10 20 30 0";
  const Exploration e = ExploreSchedules(Pooled(), input);
  ASSERT_FALSE(e.outcomes.empty());
  std::vector<std::uint32_t> longest;
  for (const Outcome& o : e.outcomes) {
    longest = o.path.size() > longest.size() ? o.path : longest;
  }
  ASSERT_GE(longest.size(), 2u);
  EXPECT_EQ(PathProblem(Pooled(), input, longest), "");
  // A path must name every choice of its run, or it is not one schedule.
  const std::string made = "the run makes " + std::to_string(longest.size()) + " (a schedule";
  EXPECT_NE(PathProblem(Pooled(), input, {}).find(made), std::string::npos);
  EXPECT_NE(PathProblem(Pooled(), input, {longest.begin(), longest.end() - 1}).find(made),
            std::string::npos);

  std::vector<std::uint32_t> tooMany = longest;
  tooMany.push_back(0);
  EXPECT_EQ(PathProblem(Pooled(), input, tooMany),
            "the run makes only " + std::to_string(longest.size()) + " choices");
  std::vector<std::uint32_t> outOfRange = longest;
  outOfRange[1] = 7;
  EXPECT_EQ(PathProblem(Pooled(), input, outOfRange).substr(0, 14), "choice 2 is 7,");
  // One past the last thread that can go on is out of range too.
  port::sim::Schedule first;
  first.path = longest;
  const port::sim::Report report = RunSchedule(Pooled(), input, first).report;
  std::vector<std::uint32_t> justPast = longest;
  justPast[0] = report.choices[0].of;
  EXPECT_EQ(PathProblem(Pooled(), input, justPast),
            "choice 1 is " + std::to_string(report.choices[0].of) + ", but only " +
                std::to_string(report.choices[0].of) + " threads can go on there (0 to " +
                std::to_string(report.choices[0].of - 1) + ")");
  EXPECT_EQ(PathProblem(*ledger::FindProgram("direct_ledger"), "1 0", {0}),
            "the run makes only 0 choices");
  // One of a thing is one, not ones.
  EXPECT_EQ(PathProblem(Pooled(), "10 0", {0, 0}), "the run makes only 1 choice");
  EXPECT_EQ(PathProblem(Pooled(), input, {longest.front()}).substr(0, 35),
            "it names 1 choice, but the run make");
}

}  // namespace
}  // namespace explore
