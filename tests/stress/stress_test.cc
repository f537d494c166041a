// pooled_ledger and branch_ledger on real threads, thousands of random
// transactions, run again and again: the invariants that hold whatever the
// scheduler does, checked after each run. Under ThreadSanitizer this is the
// race hunt of the suite; elsewhere it runs a smaller round.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>
#include <unordered_map>

#include "branch_ledger/branch_ledger.h"
#include "pooled_ledger/pooled_ledger.h"
#include "tests/proof/oracle.h"
#include "tests/support/memory_console.h"

#if defined(__SANITIZE_THREAD__)
#define LEDGER_STRESS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LEDGER_STRESS_TSAN 1
#endif
#endif

namespace ledger::proof {
namespace {

using pooled::PooledLedger;

struct Round {
  int pooledTransactions;
  int branchTransactions;
  int repeats;
  std::chrono::seconds budget;  // no new repeat starts after it
};

#if defined(LEDGER_STRESS_TSAN)
constexpr Round kRound{1000, 3000, 3, std::chrono::seconds(40)};
#else
constexpr Round kRound{150, 600, 2, std::chrono::seconds(10)};
#endif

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

// A line may miss at most two earlier amounts (those of the workers in the
// other two slots): the gap is 0, one earlier amount or two of them.
bool MissesAtMostTwo(const std::vector<std::int32_t>& vals, std::size_t k, std::int64_t gap) {
  if (gap == 0) {
    return true;
  }
  std::unordered_map<std::int64_t, int> seen;
  for (std::size_t i = 0; i < k; ++i) {
    const std::int64_t rest = gap - vals[i];
    if (rest == 0 || seen.count(rest) != 0) {
      return true;
    }
    ++seen[vals[i]];
  }
  return false;
}

TEST(PooledStress, ThousandsOfTransactionsOnRealThreads) {
  Repeat([](std::uint64_t round) {
    std::mt19937_64 random(round + 1);
    std::uniform_int_distribution<std::int32_t> amount(-100000, 100000);
    std::vector<std::int32_t> vals;
    std::string input;
    for (int i = 0; i < kRound.pooledTransactions; ++i) {
      const std::int32_t v = amount(random);
      vals.push_back(v == 0 ? 1 : v);
      input += std::to_string(vals.back()) + (i % 8 == 7 ? "\n" : " ");
    }
    const auto run = testing::Run(PooledLedger, input + "0\n");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), vals.size() + 2);
    EXPECT_EQ(lines.back() + "\n", ClosingLine(10000 + Sum(vals, vals.size())));
    for (std::size_t k = 0; k < vals.size(); ++k) {
      const std::int64_t gap = 10000 + Sum(vals, k) - LastNumber(lines[k + 1]);
      EXPECT_TRUE(k == 0 ? gap == 0 : MissesAtMostTwo(vals, k, gap))
          << "line " << k + 1 << ": " << lines[k + 1];
    }
  });
}

TEST(BranchStress, ThousandsOfTransactionsOnRealThreads) {
  Repeat([](std::uint64_t round) {
    std::mt19937_64 random(round + 100);
    const int accounts = 8;
    std::string input = std::to_string(accounts);
    input += '\n';
    std::vector<int> order(accounts);
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), random);
    std::uniform_int_distribution<std::int32_t> amount(-100000, 100000);
    for (const int num : order) {
      AppendPair(input, num, amount(random));
    }
    std::uniform_int_distribution<int> account(1, accounts);
    for (int i = 0; i < kRound.branchTransactions; ++i) {
      const std::int32_t v = amount(random);
      AppendPair(input, account(random), v == 0 ? -1 : v);
    }
    input += "1 0\n";
    const BranchExpectation e = ReadBranch(input, accounts);
    const auto run = testing::Run(branch::BranchLedger, input);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              BranchInitialBlock(e.opening) + BranchBlock(BranchBalances(e, e.pairs.size())));
  });
}

}  // namespace
}  // namespace ledger::proof
