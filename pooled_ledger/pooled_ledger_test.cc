#include "pooled_ledger/pooled_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ledger/testing/inputs.h"
#include "ledger/testing/lines.h"
#include "ledger/testing/memory_console.h"
#include "ledger/testing/oracle.h"
#include "port/testing/fault_script.h"

namespace {

using pooled::PooledLedger;

using port::test::Call;
using port::test::FaultScript;

using ledger::test::LagProblem;
using ledger::test::MemoryConsole;
using ledger::test::ParsedRun;
using ledger::test::ParseRun;
using ledger::test::RunProgram;
using ledger::test::RunResult;

constexpr std::int64_t kOpening = 10000;
const std::string kOpeningLine = ledger::test::OpeningLine();

// Checks every line of a run of the given amounts: numbered in order, each
// naming its own amount, and each balance the opening balance plus earlier
// amounts only, missing at most two of them. Returns the expected final amount.
std::int64_t ExpectLinesLagByAtMostTwo(const ParsedRun& lines,
                                       const std::vector<std::int32_t>& vals) {
  EXPECT_TRUE(lines.wellFormed);
  EXPECT_EQ(LagProblem(lines, vals), "");
  return kOpening + ledger::test::Sum(vals, vals.size());
}

struct Timed {
  RunResult result;
  std::chrono::steady_clock::duration elapsed;
};

Timed TimedRun(const std::string& input) {
  const auto start = std::chrono::steady_clock::now();
  RunResult result = RunProgram(PooledLedger, input);
  return {std::move(result), std::chrono::steady_clock::now() - start};
}

std::int64_t LineCount(const std::string& text) {
  return static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
}

constexpr std::chrono::milliseconds HeldFor(std::size_t transactions) {
  return std::chrono::milliseconds(10 * static_cast<std::int64_t>(transactions));
}

TEST(PooledLedgerTest, SingleDepositIsHeldTenMillisecondsBeforeTheClosingLine) {
  const Timed run = TimedRun("10 0");
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.out, kOpeningLine +
                                "sn:1\tNum:1\tDeposit:10\tBalance:10000\n"
                                " Num:1\tFinal amount:10010\n");
  EXPECT_EQ(run.result.err, "");
  EXPECT_GE(run.elapsed, HeldFor(1));
}

// The 4th transaction waits until one of the first three workers has ended.
// Its line shows that worker's amount and no other: the next held update
// holds the lock 10 ms before it writes back, far longer than the main
// thread takes to start the 4th worker and write its line.
TEST(PooledLedgerTest, FourthLineOfABurstShowsExactlyOneEarlierAmount) {
  const Timed run = TimedRun("10 20 30 40 0");
  EXPECT_EQ(run.result.status, 0);
  const ParsedRun lines = ParseRun(run.result.out);
  ASSERT_EQ(lines.tx.size(), 4U);
  EXPECT_EQ(lines.tx[0].balance, kOpening);
  const std::int64_t shown = lines.tx[3].balance - kOpening;
  EXPECT_TRUE(shown == 10 || shown == 20 || shown == 30)
      << "4th line shows " << lines.tx[3].balance;
  EXPECT_EQ(ExpectLinesLagByAtMostTwo(lines, {10, 20, 30, 40}), 10100);
  EXPECT_TRUE(lines.closed);
  EXPECT_EQ(lines.closing, 10100);
  EXPECT_GE(run.elapsed, HeldFor(4));
}

// Deposits and withdrawals given at once lose no update, and no line lags
// behind by more than the two workers in the other slots.
TEST(PooledLedgerTest, RandomBurstLosesNoUpdate) {
  std::mt19937_64 random(20240917);
  const std::vector<std::int32_t> deltas = ledger::test::RandomAmounts(random, 300, 1'000'000);
  const Timed run = TimedRun(ledger::test::AmountsInput(deltas, 8));
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  const ParsedRun lines = ParseRun(run.result.out);
  const std::int64_t expected = ExpectLinesLagByAtMostTwo(lines, deltas);
  ASSERT_TRUE(lines.closed);
  EXPECT_EQ(lines.closing, expected);
  EXPECT_GE(run.elapsed, HeldFor(deltas.size()));
}

// Pending lines leave before each wait for a slot and before the final wait:
// the first three lines in one write, the 4th alone before the final wait.
// The blank after the 0 ends it without another read, which would flush too.
TEST(PooledLedgerTest, OutputIsFlushedBeforeEveryWaitForWorkers) {
  MemoryConsole mc("10 20 30 40 0 ");
  ASSERT_EQ(PooledLedger(mc.con()), 0);
  const ParsedRun lines = ParseRun(mc.out);
  ASSERT_EQ(lines.tx.size(), 4U);
  std::vector<std::size_t> lineLength;
  for (std::size_t at = 0; at < mc.out.size();) {
    const std::size_t end = mc.out.find('\n', at) + 1;
    lineLength.push_back(end - at);
    at = end;
  }
  ASSERT_EQ(lineLength.size(), 6U);
  const std::string expected = "W" + std::to_string(lineLength[0]) + "R" + "W" +
                               std::to_string(lineLength[1] + lineLength[2] + lineLength[3]) + "W" +
                               std::to_string(lineLength[4]) + "W" + std::to_string(lineLength[5]);
  EXPECT_EQ(mc.events, expected);
}

// A run that stopped early: the status, the lines of the amounts applied,
// missing at most two of them, their closing line, and one stderr line.
void ExpectStoppedAfter(const RunResult& r, int status, const std::vector<std::int32_t>& applied,
                        const char* errStart) {
  EXPECT_EQ(r.status, status);
  const ParsedRun lines = ParseRun(r.out);
  const std::int64_t expected = ExpectLinesLagByAtMostTwo(lines, applied);
  ASSERT_TRUE(lines.closed);
  EXPECT_EQ(lines.closing, expected);
  EXPECT_EQ(LineCount(r.err), 1) << r.err;
  EXPECT_EQ(r.err.rfind(errStart, 0), 0U) << r.err;
}

// Bad or truncated input: nothing more is read, the transactions already
// handed out all apply before the closing line, one stderr line, status 1.
struct BadInputCase {
  const char* name;
  const char* input;
  std::vector<std::int32_t> applied;
  const char* errStart;
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.input; }

class PooledBadInputTest : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(PooledBadInputTest, StopsAndClosesWithWhatWasApplied) {
  const BadInputCase& c = GetParam();
  ExpectStoppedAfter(RunProgram(PooledLedger, c.input), 1, c.applied, c.errStart);
}

INSTANTIATE_TEST_SUITE_P(Cases, PooledBadInputTest,
                         ::testing::Values(BadInputCase{"WordAfterSlotsReused",
                                                        "10 20 30 40 abc 50 0",
                                                        {10, 20, 30, 40},
                                                        "pooled_ledger: transaction 5: "},
                                           BadInputCase{"NoTerminatingZero",
                                                        "10 -20 30 -40 50",
                                                        {10, -20, 30, -40, 50},
                                                        "pooled_ledger: transaction 6: "},
                                           BadInputCase{"FractionWhileFilling",
                                                        "10 20 1.5 0",
                                                        {10, 20},
                                                        "pooled_ledger: transaction 3: "},
                                           BadInputCase{"OutOfRange",
                                                        "10 20 30 40 99999999999 0",
                                                        {10, 20, 30, 40},
                                                        "pooled_ledger: transaction 5: "}),
                         [](const ::testing::TestParamInfo<BadInputCase>& info) {
                           return info.param.name;
                         });

// Failures of the thread layer, reached through its seam: the transaction
// concerned is not applied and gets no line, the workers already started all
// apply before the closing line, one stderr line, status 2. Every creation
// and wait failing at every position, under many schedules, is proved in
// tests/proof/pooled_ledger_proof_test.cc; here the case it leaves out:
// bad input reported first, then a failed final wait adds no second line.
TEST(PooledFaults, AFailedFinalWaitAfterBadInputAddsNoSecondLine) {
  const FaultScript script({{Call::wait, 0}});
  ExpectStoppedAfter(RunProgram(PooledLedger, "10 x"), 2, {10}, "pooled_ledger: transaction 2: ");
}

// When the final wait fails twice, nothing vouches for the closing line: it
// is not written. Workers may still run then, so the run is made in a child
// process that ends without tearing anything down.
void RunWithFinalWaitFailing() {
  const FaultScript everyWaitFails({{Call::wait, port::test::kEvery}});
  const RunResult r = RunProgram(PooledLedger, "10 20 0");
  const bool ok = r.status == 2 && r.out.find("Final amount") == std::string::npos &&
                  r.out.rfind(kOpeningLine, 0) == 0 && LineCount(r.err) == 1 &&
                  r.err.rfind("pooled_ledger: closing line: ", 0) == 0;
  std::_Exit(ok ? 0 : 1);
}

TEST(PooledLedgerDeathTest, FinalWaitFailingTwiceWritesNoClosingLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunWithFinalWaitFailing(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
