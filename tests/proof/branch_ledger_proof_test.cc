// branch_ledger under every schedule of small cases, thousands of seeded
// schedules of longer ones, and every fault of the thread layer. What must
// hold whatever the order: each account ends at its opening balance plus
// its deposits minus its withdrawals; never more than five workers; the
// lowest ended slot reused; the updates of one account one after another.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "branch_ledger/branch_ledger.h"
#include "ledger/testing/inputs.h"
#include "ledger/testing/proof.h"

namespace ledger::test {
namespace {

using port::test::Call;

constexpr std::size_t kSlots = 5;

// The updates of one account hold its lock 10 ms each, one after another.
// Without a wait for a free slot every update starts at once, and updates
// of different accounts overlap: the run takes exactly the holds of its
// busiest account, so a lock shared by accounts would show as more time.
void CheckTime(const port::sim::Report& r, const BranchExpectation& e, std::size_t applied) {
  std::map<std::int32_t, std::int64_t> perAccount;
  std::int64_t most = 0;
  for (std::size_t i = 0; i < applied; ++i) {
    most = std::max(most, ++perAccount[e.pairs[i].first]);
  }
  if (applied <= kSlots) {
    EXPECT_EQ(r.elapsedMs, 10 * most);
  } else {
    EXPECT_GE(r.elapsedMs, 10 * most);
  }
}

void CheckCleanRun(const SimRun& run, const BranchExpectation& e) {
  EXPECT_EQ(run.result.status, e.ended ? 0 : 1);
  EXPECT_EQ(run.result.out, BranchOutput(e.opening, BranchBalances(e, e.pairs.size())));
  EXPECT_EQ(SlotProblem(run.report, e.pairs.size(), kSlots), "");
  CheckTime(run.report, e, e.pairs.size());
  EXPECT_EQ(run.report.unclosed, 0);
  EXPECT_EQ(run.report.leftRunning, 0);
}

TEST(BranchProof, EveryScheduleOfUpToSevenTransactions) {
  std::int64_t explored = 0;
  for (const std::string input : {
           "2 1 100 2 200 1 50 2 -30 1 -20 1 0",
           "2 2 5 1 7 1 1 1 2 2 3 1 4 2 5 9 0",
           "3 3 30 1 10 2 20 1 1 2 2 3 3 1 4 2 5 3 6 0 0",
           "2 1 0 2 0 1 1 2 -2 1 3 2 -4 1 5 2 -6 1 0",
           "3 1 1 2 2 3 3 1 10 1 20 2 30 3 40 1 50 2 60 3 70 2 0",
       }) {
    SCOPED_TRACE(input);
    const BranchExpectation e = ReadBranch(input, 100);
    if (kSmallExplorations && e.pairs.size() > 6) {
      std::printf("[proof] branch_ledger: %s left to the full builds\n", input.c_str());
      continue;
    }
    explored += Explore(false, branch::BranchLedger, input, [&](const SimRun& run) {
      SCOPED_TRACE(Replay(run.report));
      CheckCleanRun(run, e);
    });
  }
  std::printf("[proof] branch_ledger: %lld schedules explored\n", static_cast<long long>(explored));
}

TEST(BranchProof, SeededSchedulesOfLongerInputs) {
  const auto seeds = Seeds(9000, 2000);
  for (const std::uint64_t seed : seeds) {
    std::mt19937_64 random(seed);
    const std::string input =
        RandomBranchInput(random, 1 + static_cast<std::int32_t>(seed % 6), 4 + seed % 30, 5000);
    const port::sim::Schedule schedule = SeededSchedule(seed);
    SCOPED_TRACE(Replay(schedule));
    const SimRun run = RunUnder(schedule, branch::BranchLedger, input);
    CheckCleanRun(run, ReadBranch(input, 100));
    if (HasFailure()) {
      return;
    }
  }
  std::printf("[proof] branch_ledger: %zu seeded schedules\n", seeds.size());
}

// Faults at every position of a run of eight transactions over three
// accounts: five fill the slots, three wait for a free one, then the final
// wait; each under a few schedules.
TEST(BranchFaultProof, EveryFailurePointAtEveryPosition) {
  const std::string input = "3 2 200 3 300 1 100 1 1 2 2 3 3 1 4 1 -5 2 6 3 -7 2 8 1 0";
  const BranchExpectation e = ReadBranch(input, 100);
  const std::size_t n = e.pairs.size();
  ASSERT_EQ(n, 8u);
  const std::string initial = BranchInitialBlock(e.opening);
  std::int64_t injected = 0;
  std::int64_t runs = 0;
  for (const std::uint64_t seed : Seeds(0, 6)) {
    const port::sim::Schedule schedule = SeededSchedule(seed);
    SCOPED_TRACE(Replay(schedule));
    for (std::size_t k = 0; k < n; ++k) {
      SCOPED_TRACE("creation " + std::to_string(k) + " fails");
      const SimRun run = RunUnder(schedule, branch::BranchLedger, input, {{Call::create, k}});
      ++runs;
      injected += run.injected;
      EXPECT_EQ(run.result.status, 2);
      EXPECT_EQ(run.result.out, initial + BranchBlock(BranchBalances(e, k)));
      EXPECT_EQ(run.result.err, "branch_ledger: transaction " + std::to_string(k + 1) +
                                    ": not applied: its worker thread could not be started\n");
      EXPECT_EQ(SlotProblem(run.report, k, kSlots), "");
      EXPECT_EQ(run.report.unclosed, 0);
    }
    for (std::size_t j = 0; j + kSlots < n; ++j) {
      SCOPED_TRACE("wait for a free slot " + std::to_string(j) + " fails");
      const SimRun run = RunAbandoning(schedule, branch::BranchLedger, input, {{Call::wait, j}});
      ++runs;
      injected += run.injected;
      EXPECT_EQ(run.result.status, ledger::kSlotWaitFailed);
      EXPECT_EQ(run.result.out, initial + "-1Error\n");
      EXPECT_EQ(run.result.err, "");
      EXPECT_EQ(SlotProblem(run.report, kSlots + j, kSlots), "");
    }
    const std::uint64_t last = n - kSlots;
    const std::string finalWait =
        "branch_ledger: final wait: the wait for the worker threads failed\n";
    {
      SCOPED_TRACE("final wait fails once");
      const SimRun run = RunUnder(schedule, branch::BranchLedger, input, {{Call::wait, last}});
      ++runs;
      injected += run.injected;
      EXPECT_EQ(run.result.status, 2);
      EXPECT_EQ(run.result.out, initial + BranchBlock(BranchBalances(e, n)));
      EXPECT_EQ(run.result.err, finalWait);
      EXPECT_EQ(run.report.unclosed, 0);
    }
    {
      SCOPED_TRACE("final wait fails twice");
      const SimRun run = RunAbandoning(schedule, branch::BranchLedger, input,
                                       {{Call::wait, last}, {Call::wait, last + 1}});
      ++runs;
      injected += run.injected;
      EXPECT_EQ(run.result.status, 2);
      EXPECT_EQ(run.result.out, initial);
      EXPECT_EQ(run.result.err, finalWait);
    }
  }
  std::printf("[proof] branch_ledger: %lld faults injected in %lld runs\n",
              static_cast<long long>(injected), static_cast<long long>(runs));
}

}  // namespace
}  // namespace ledger::test
