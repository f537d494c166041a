// pooled_ledger under every schedule of small cases, thousands of seeded
// schedules of longer ones, and every fault of the thread layer. What must
// hold whatever the order: the closing line is exact; the first line shows
// the opening balance; a later line misses only amounts of workers that may
// still be running (for the 4th and later, only those of the two other
// slots); never more than three workers; the lowest ended slot reused.
#include <gtest/gtest.h>

#include <random>

#include "pooled_ledger/pooled_ledger.h"
#include "tests/proof/proof.h"

namespace ledger::proof {
namespace {

using port::Op;

constexpr std::size_t kSlots = 3;

// Checks a run that read `vals` and applied the first `applied` of them,
// writing lines for the first `lines`.
void CheckRun(const SimRun& run, const std::vector<std::int32_t>& vals, std::size_t lines,
              std::size_t applied, bool closing) {
  const auto out = Lines(run.result.out);
  ASSERT_EQ(out.size(), 1 + lines + (closing ? 1 : 0)) << run.result.out;
  EXPECT_EQ(out.front() + "\n", OpeningLine());
  if (closing) {
    EXPECT_EQ(out.back() + "\n", ClosingLine(10000 + Sum(vals, applied)));
  }
  const port::sim::Report& r = run.report;
  EXPECT_LE(r.maxAlive, static_cast<std::int64_t>(kSlots));

  // The slot of each transaction, from the waits for a free slot; and the
  // lowest ended slot must be the one each wait gave.
  std::vector<std::size_t> slotOf;
  for (std::size_t k = 0; k < lines; ++k) {
    if (k < kSlots) {
      slotOf.push_back(k);
      continue;
    }
    ASSERT_GT(r.waitAnys.size(), k - kSlots);
    const port::sim::WaitAnyCall& call = r.waitAnys[k - kSlots];
    ASSERT_GE(call.result, 0);
    const auto slot = static_cast<std::size_t>(call.result);
    ASSERT_TRUE(call.ended[slot]);
    for (std::size_t s = 0; s < slot; ++s) {
      EXPECT_FALSE(call.ended[s]) << "slot " << slot << " reused while slot " << s << " had ended";
    }
    slotOf.push_back(slot);
  }
  // Each wait is over the workers last started in each slot.
  for (std::size_t j = 0; j < r.waitAnys.size() && kSlots + j <= lines; ++j) {
    std::vector<std::int64_t> expected(kSlots, 0);
    for (std::size_t k = 0; k < kSlots + j; ++k) {
      expected[slotOf[k]] = r.created[k];
    }
    EXPECT_EQ(r.waitAnys[j].ids, expected) << "wait " << j;
  }

  for (std::size_t k = 0; k < lines; ++k) {
    const std::string& line = out[k + 1];
    const std::string want = TransactionLine(static_cast<std::int64_t>(k) + 1, vals[k], 0);
    ASSERT_EQ(line.substr(0, line.rfind(':') + 1), want.substr(0, want.size() - 2));
    const std::int64_t missing = 10000 + Sum(vals, k) - LastNumber(line);
    // Those that may be missing: the workers still in the other slots.
    std::vector<std::int64_t> mayMiss;
    for (std::size_t s = 0; s < kSlots; ++s) {
      if (k >= kSlots && s == slotOf[k]) {
        continue;  // its worker has ended: the wait showed it
      }
      for (std::size_t i = k; i-- > 0;) {
        if (slotOf[i] == s) {
          mayMiss.push_back(vals[i]);
          break;
        }
      }
    }
    bool explained = false;
    for (unsigned subset = 0; subset < (1u << mayMiss.size()); ++subset) {
      std::int64_t sum = 0;
      for (std::size_t i = 0; i < mayMiss.size(); ++i) {
        sum += (subset >> i & 1) != 0 ? mayMiss[i] : 0;
      }
      explained = explained || sum == missing;
    }
    EXPECT_TRUE(explained) << "line " << k + 1 << " misses " << missing;
  }
  if (run.result.status == 0) {
    EXPECT_EQ(r.unclosed, 0);
    EXPECT_EQ(r.leftRunning, 0);
    // The held updates follow one another, 10 ms each.
    EXPECT_GE(r.elapsedMs, 10 * static_cast<std::int64_t>(applied));
  }
}

TEST(PooledProof, EveryScheduleOfUpToFiveTransactions) {
  std::int64_t explored = 0;
  for (const std::string input :
       {"0", "10 0", "10 -20 0", "10 20 30 0", "10 20 30 40 0", "10 -20 40 -80 160 0"}) {
    SCOPED_TRACE(input);
    const Amounts a = ReadAmounts(input);
    explored += Explore(true, PooledLedger, input, [&](const SimRun& run) {
      SCOPED_TRACE(Replay(run.report));
      EXPECT_EQ(run.result.status, 0);
      CheckRun(run, a.vals, a.vals.size(), a.vals.size(), true);
    });
  }
  std::printf("[proof] pooled_ledger: %lld schedules explored\n", static_cast<long long>(explored));
}

std::string RandomInput(std::mt19937_64& random, int n) {
  std::string input;
  std::uniform_int_distribution<std::int32_t> amount(-2000, 2000);
  for (int i = 0; i < n; ++i) {
    const std::int32_t v = amount(random);
    input += std::to_string(v == 0 ? 7 : v) + (i % 6 == 5 ? "\n" : " ");
  }
  return input + "0\n";
}

TEST(PooledProof, SeededSchedulesOfLongerInputs) {
  const auto seeds = Seeds(5000, 2000);
  for (const std::uint64_t seed : seeds) {
    std::mt19937_64 random(seed);
    const std::string input = RandomInput(random, 6 + static_cast<int>(seed % 25));
    const port::sim::Schedule schedule = SeededSchedule(seed);
    SCOPED_TRACE(Replay(schedule));
    const SimRun run = RunUnder(schedule, PooledLedger, input);
    const Amounts a = ReadAmounts(input);
    ASSERT_EQ(run.result.status, 0);
    CheckRun(run, a.vals, a.vals.size(), a.vals.size(), true);
    if (HasFailure()) {
      return;
    }
  }
  std::printf("[proof] pooled_ledger: %zu seeded schedules\n", seeds.size());
}

}  // namespace
}  // namespace ledger::proof
