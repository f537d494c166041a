// pooled_ledger under every schedule of small cases, thousands of seeded
// schedules of longer ones, and every fault of the thread layer. What must
// hold whatever the order: the closing line is exact; the first line shows
// the opening balance; a later line misses only amounts of workers that may
// still be running (for the 4th and later, only those of the two other
// slots); never more than three workers; the lowest ended slot reused.
#include <gtest/gtest.h>

#include <random>

#include "ledger/testing/inputs.h"
#include "ledger/testing/proof.h"
#include "pooled_ledger/pooled_ledger.h"

namespace ledger::test {
namespace {

using pooled::PooledLedger;

using port::test::Call;

constexpr std::size_t kSlots = 3;

// Checks a run that read `vals` and applied the first `applied` of them,
// writing lines for the first `lines`.
void CheckRun(const SimRun& run, const std::vector<std::int32_t>& vals, std::size_t lines,
              std::size_t applied, bool closing) {
  const ParsedRun out = ParseRun(run.result.out);
  ASSERT_TRUE(out.wellFormed) << run.result.out;
  ASSERT_EQ(out.tx.size(), lines) << run.result.out;
  ASSERT_EQ(out.closed, closing) << run.result.out;
  if (closing) {
    EXPECT_EQ(out.closing, 10000 + Sum(vals, applied));
  }
  const port::sim::Report& r = run.report;
  EXPECT_EQ(SlotProblem(r, lines, kSlots), "");
  const std::vector<std::size_t> slotOf = SlotsTaken(r, lines, kSlots);
  ASSERT_EQ(slotOf.size(), lines);

  for (std::size_t k = 0; k < lines; ++k) {
    const TxLine& line = out.tx[k];
    ASSERT_EQ(line.sn, static_cast<std::int64_t>(k) + 1);
    ASSERT_EQ(line.delta, vals[k]) << "sn " << line.sn;
    EXPECT_TRUE(PooledLineExplained(vals, slotOf, k, line.balance, kSlots))
        << "sn " << line.sn << " shows " << line.balance;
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
    if (kSmallExplorations && ReadAmounts(input).vals.size() > 4) {
      std::printf("[proof] pooled_ledger: %s left to the full builds\n", input.c_str());
      continue;
    }
    const Amounts a = ReadAmounts(input);
    explored += Explore(true, PooledLedger, input, [&](const SimRun& run) {
      SCOPED_TRACE(Replay(run.report));
      EXPECT_EQ(run.result.status, 0);
      CheckRun(run, a.vals, a.vals.size(), a.vals.size(), true);
    });
  }
  std::printf("[proof] pooled_ledger: %lld schedules explored\n", static_cast<long long>(explored));
}

TEST(PooledProof, SeededSchedulesOfLongerInputs) {
  const auto seeds = Seeds(5000, 2000);
  for (const std::uint64_t seed : seeds) {
    std::mt19937_64 random(seed);
    const std::string input = AmountsInput(RandomAmounts(random, 6 + seed % 25, 2000), 6);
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

// Faults at every position of a run of six transactions: three fill the
// slots, three wait for a free one, then the final wait; each under a few
// schedules. What was not applied never shows, and the status is never 0.
struct FaultCase {
  std::string what;
  std::vector<port::test::Fault> faults;
  std::size_t lines;  // transaction lines, all of them applied
  bool closing;
  std::string err;
};

std::vector<FaultCase> PooledFaultCases(std::size_t n) {
  const auto problem = [](std::size_t sn, const std::string& what) {
    return "pooled_ledger: transaction " + std::to_string(sn) + ": not applied: " + what + "\n";
  };
  const std::string finalWait =
      "pooled_ledger: closing line: the wait for the worker threads failed\n";
  std::vector<FaultCase> cases;
  for (std::size_t k = 0; k < n; ++k) {
    cases.push_back({"creation " + std::to_string(k),
                     {{Call::create, k}},
                     k,
                     true,
                     problem(k + 1, "its worker thread could not be started")});
  }
  for (std::size_t j = 0; j + kSlots < n; ++j) {
    const std::string slotWait = problem(kSlots + j + 1, "the wait for a free worker slot failed");
    cases.push_back(
        {"slot wait " + std::to_string(j), {{Call::wait, j}}, kSlots + j, true, slotWait});
    // A failed final wait after it only costs one more wait; two leave the
    // closing line unwritten.
    cases.push_back({"slot wait " + std::to_string(j) + " and the final wait",
                     {{Call::wait, j}, {Call::wait, j + 1}},
                     kSlots + j,
                     true,
                     slotWait});
    cases.push_back({"slot wait " + std::to_string(j) + " and both final waits",
                     {{Call::wait, j}, {Call::wait, j + 1}, {Call::wait, j + 2}},
                     kSlots + j,
                     false,
                     slotWait});
  }
  const std::uint64_t last = n - kSlots;
  cases.push_back({"final wait", {{Call::wait, last}}, n, true, finalWait});
  cases.push_back(
      {"final wait twice", {{Call::wait, last}, {Call::wait, last + 1}}, n, false, finalWait});
  return cases;
}

TEST(PooledFaultProof, EveryFailurePointAtEveryPosition) {
  const std::string input = "10 -20 40 -80 160 -320 0";
  const Amounts a = ReadAmounts(input);
  const auto cases = PooledFaultCases(a.vals.size());
  std::int64_t injected = 0;
  std::int64_t runs = 0;
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what + " fails");
    for (const std::uint64_t seed : Seeds(0, 6)) {
      const port::sim::Schedule schedule = SeededSchedule(seed);
      SCOPED_TRACE(Replay(schedule));
      const SimRun run = RunUnder(schedule, PooledLedger, input, c.faults);
      ++runs;
      injected += run.injected;
      EXPECT_EQ(run.result.status, 2);
      EXPECT_EQ(run.result.err, c.err);
      CheckRun(run, a.vals, c.lines, c.lines, c.closing);
    }
  }
  std::printf("[proof] pooled_ledger: %lld faults injected in %lld runs\n",
              static_cast<long long>(injected), static_cast<long long>(runs));
}

}  // namespace
}  // namespace ledger::test
