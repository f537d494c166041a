// pooled_ledger and branch_ledger on real threads, thousands of random
// transactions, run again and again: the invariants that hold whatever the
// scheduler does, checked after each run. Under ThreadSanitizer this is the
// race hunt of the suite; elsewhere it runs a smaller round.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "branch_ledger/branch_ledger.h"
#include "ledger/testing/inputs.h"
#include "ledger/testing/lines.h"
#include "ledger/testing/memory_console.h"
#include "ledger/testing/oracle.h"
#include "ledger/testing/sanitizers.h"
#include "pooled_ledger/pooled_ledger.h"

namespace ledger::test {
namespace {

using pooled::PooledLedger;

struct Round {
  std::size_t pooledTransactions;
  std::size_t branchTransactions;
  int repeats;
  std::chrono::seconds budget;  // no new repeat starts after it
};

constexpr Round kRound = kThreadSanitizer ? Round{1000, 3000, 3, std::chrono::seconds(40)}
                                          : Round{150, 600, 2, std::chrono::seconds(10)};

// Runs body up to kRound.repeats times, within the budget.
template <typename Body>
void Repeat(Body body) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRound.repeats; ++i) {
    if (i > 0 && std::chrono::steady_clock::now() - start > kRound.budget) {
      break;
    }
    body(static_cast<std::uint64_t>(i));
    if (::testing::Test::HasFailure()) {
      return;
    }
  }
}

TEST(PooledStress, ThousandsOfTransactionsOnRealThreads) {
  Repeat([](std::uint64_t round) {
    std::mt19937_64 random(round + 1);
    const std::vector<std::int32_t> vals = RandomAmounts(random, kRound.pooledTransactions, 100000);
    const auto run = RunProgram(PooledLedger, AmountsInput(vals, 8));
    ASSERT_EQ(run.status, 0) << run.err;
    const ParsedRun lines = ParseRun(run.out);
    ASSERT_TRUE(lines.wellFormed && lines.closed) << run.out;
    EXPECT_EQ(lines.closing, 10000 + Sum(vals, vals.size()));
    EXPECT_EQ(LagProblem(lines, vals), "");
  });
}

TEST(BranchStress, ThousandsOfTransactionsOnRealThreads) {
  Repeat([](std::uint64_t round) {
    std::mt19937_64 random(round + 100);
    constexpr std::int32_t kAccounts = 8;
    const std::string input =
        RandomBranchInput(random, kAccounts, kRound.branchTransactions, 100000);
    const BranchExpectation e = ReadBranch(input, kAccounts);
    const auto run = RunProgram(branch::BranchLedger, input);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, BranchOutput(e.opening, BranchBalances(e, e.pairs.size())));
  });
}

}  // namespace
}  // namespace ledger::test
