// relay_ledger under every schedule and every fault of the thread layer:
// one worker at a time, each line the balance before its transaction, the
// same lines whatever the scheduler does, and no failure passed off as
// success.
#include <gtest/gtest.h>

#include <random>

#include "ledger/testing/inputs.h"
#include "ledger/testing/proof.h"
#include "relay_ledger/relay_ledger.h"

namespace ledger::test {
namespace {

using relay::RelayLedger;

using port::test::Call;

// Checks that hold in every run: one worker alive at most, every handle
// closed unless the run gave up on a worker.
void CheckDiscipline(const SimRun& run) {
  EXPECT_LE(run.report.maxAlive, 1);
  if (run.result.status == 0) {
    EXPECT_EQ(run.report.unclosed, 0);
    EXPECT_EQ(run.report.leftRunning, 0);
  }
}

TEST(RelayProof, EveryScheduleWritesTheSameLines) {
  std::int64_t explored = 0;
  for (const std::string input : {"0", "100 -30 7 0", "-2147483648 5 -1 0", "1 2 3 4 5 0"}) {
    SCOPED_TRACE(input);
    const Amounts a = ReadAmounts(input);
    const std::string expected = RelayOutput(a.vals, a.vals.size(), a.vals.size(), true);
    explored += Explore(false, RelayLedger, input, [&](const SimRun& run) {
      SCOPED_TRACE(Replay(run.report));
      EXPECT_EQ(run.result.status, 0);
      EXPECT_EQ(run.result.out, expected);
      CheckDiscipline(run);
    });
  }
  std::printf("[proof] relay_ledger: %lld schedules explored\n", static_cast<long long>(explored));
}

TEST(RelayProof, SeededSchedulesOfLongerInputs) {
  const auto seeds = Seeds(1000, 300);
  for (const std::uint64_t seed : seeds) {
    std::mt19937_64 random(seed);
    const std::string input = AmountsInput(RandomAmounts(random, 40, 40000), 5);
    const port::sim::Schedule schedule = SeededSchedule(seed);
    SCOPED_TRACE(Replay(schedule));
    const SimRun run = RunUnder(schedule, RelayLedger, input);
    const Amounts a = ReadAmounts(input);
    ASSERT_EQ(run.result.status, 0);
    ASSERT_EQ(run.result.out, RelayOutput(a.vals, a.vals.size(), a.vals.size(), true));
    CheckDiscipline(run);
  }
  std::printf("[proof] relay_ledger: %zu seeded schedules\n", seeds.size());
}

// Faults at every position of a run of five transactions, each under a few
// schedules. The expected stdout follows from where the fault struck.
struct FaultCase {
  const char* what;
  std::vector<port::test::Fault> faults;
  std::size_t lines;    // transaction lines written
  std::size_t applied;  // transactions applied
  bool closing;
  std::string err;
};

std::vector<FaultCase> RelayFaultCases(std::size_t n) {
  std::vector<FaultCase> cases;
  for (std::size_t k = 0; k < n; ++k) {
    const std::string sn = std::to_string(k + 1);
    cases.push_back({"create fails",
                     {{Call::create, k}},
                     k,
                     k,
                     true,
                     "relay_ledger: transaction " + sn +
                         ": not applied: its worker thread could not be started\n"});
    // One failed wait: a second wait still shows the worker's end.
    cases.push_back(
        {"wait fails",
         {{Call::wait, k}},
         k + 1,
         k + 1,
         true,
         "relay_ledger: transaction " + sn + ": the wait for its worker thread failed\n"});
    // Both waits fail: nothing can vouch for a closing line.
    cases.push_back(
        {"wait fails twice",
         {{Call::wait, k}, {Call::wait, k + 1}},
         k + 1,
         k + 1,
         false,
         "relay_ledger: transaction " + sn + ": the wait for its worker thread failed\n"});
  }
  return cases;
}

TEST(RelayFaultProof, EveryFailurePointAtEveryPosition) {
  const std::string input = "100 -20 300 -4000 5 0";
  const Amounts a = ReadAmounts(input);
  const auto cases = RelayFaultCases(a.vals.size());
  std::int64_t injected = 0;
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " at position " + std::to_string(c.faults[0].index));
    for (const std::uint64_t seed : Seeds(0, 4)) {
      const port::sim::Schedule schedule = SeededSchedule(seed);
      SCOPED_TRACE(Replay(schedule));
      const SimRun run = RunUnder(schedule, RelayLedger, input, c.faults);
      injected += run.injected;
      EXPECT_EQ(run.result.status, 2);
      EXPECT_EQ(run.result.out, RelayOutput(a.vals, c.lines, c.applied, c.closing));
      EXPECT_EQ(run.result.err, c.err);
      EXPECT_LE(run.report.maxAlive, 1);
      // A worker given up on is left running only when no closing line was
      // written; the layer then runs it to its end.
      if (c.closing) {
        EXPECT_EQ(run.report.leftRunning, 0);
      }
    }
  }
  std::printf("[proof] relay_ledger: %lld faults injected\n", static_cast<long long>(injected));
}

}  // namespace
}  // namespace ledger::test
