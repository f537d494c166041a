#include "relay_ledger/relay_ledger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "direct_ledger/direct_ledger.h"
#include "port/thread.h"
#include "tests/support/fault_seam.h"
#include "tests/support/memory_console.h"

namespace {

using direct::DirectLedger;
using ledger::testing::MemoryConsole;
using relay::RelayLedger;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::string BalanceOf(const std::string& line) { return line.substr(line.rfind(':') + 1); }

struct FlushCase {
  const char* program;
  int (*run)(ledger::Console&);
  std::string expected;
};

// Each line is out before the program waits for more input, and lines
// computed from input already there leave together: relay_ledger's wait
// for its worker, which never sleeps, is no reason to write. Events:
// W<bytes> for a write to stdout, R for a read of input.
TEST(FlushTiming, BeforeReadingMoreAndNotPerLine) {
  const FlushCase cases[] = {
      {"direct_ledger", DirectLedger,
       " Num:1\tOriginal value:10000\n"             // 28 bytes
       "sn:1\tNum:1\tDeposit:100\tBalance:10100\n"  // 37
       "sn:2\tNum:1\tWithDraw30\tBalance:10070\n"   // 36
       " Num:1\tFinal amount:10070\n"},             // 26
      {"relay_ledger", RelayLedger,
       " Num:1\tOriginal value:10000\n"
       "sn:1\tNum:1\tDeposit:100\tBalance:10000\n"
       "sn:2\tNum:1\tWithDraw30\tBalance:10100\n"
       " Num:1\tFinal amount:10070\n"},
  };
  for (const FlushCase& c : cases) {
    SCOPED_TRACE(c.program);
    // Typed a line at a time: each read of a line is preceded by the line
    // that the one before it produced.
    MemoryConsole typed("100\n-30\n0\n", 4);
    ASSERT_EQ(c.run(typed.con()), 0);
    EXPECT_EQ(typed.out, c.expected);
    EXPECT_EQ(typed.events, "W28RW37RW36RW26");

    // All there at once: one write for everything after the first read.
    MemoryConsole burst("100\n-30\n0\n");
    ASSERT_EQ(c.run(burst.con()), 0);
    EXPECT_EQ(burst.out, c.expected);
    EXPECT_EQ(burst.events, "W28RW99");
  }
}

// relay_ledger shows on each line the balance that direct_ledger showed on
// the line before, and both end on the same amount.
TEST(RelayLedger, LagsDirectLedgerByOneTransaction) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int32_t> amount(-50000, 50000);
  for (int round = 0; round < 20; ++round) {
    std::string input;
    const int n = 1 + round * 3;
    for (int i = 0; i < n; ++i) {
      const std::int32_t v = amount(random);
      input += std::to_string(v == 0 ? 1 : v) + (i % 4 == 0 ? "\n" : " ");
    }
    input += "0";
    SCOPED_TRACE(input);
    const auto direct = ledger::testing::Run(DirectLedger, input);
    const auto relay = ledger::testing::Run(RelayLedger, input);
    ASSERT_EQ(relay.status, 0);
    const auto d = Lines(direct.out);
    const auto r = Lines(relay.out);
    ASSERT_EQ(r.size(), d.size());
    EXPECT_EQ(r.front(), d.front());
    EXPECT_EQ(r.back(), d.back());
    for (std::size_t i = 1; i + 1 < r.size(); ++i) {
      EXPECT_EQ(r[i].substr(0, r[i].rfind(':')), d[i].substr(0, d[i].rfind(':')));
      EXPECT_EQ(BalanceOf(r[i]), BalanceOf(d[i - 1]));
    }
  }
}

class RelayFaults : public ::testing::Test {
 protected:
  static void FailAt(port::Op op, std::uint64_t index) { ledger::testing::FailAt({{op, index}}); }
  void TearDown() override { ledger::testing::NoFaults(); }
};

// A worker that cannot be created: its transaction gets no line and is not
// applied, nothing more is read, and the run ends with status 2.
TEST_F(RelayFaults, WorkerThatCannotStartStopsTheRun) {
  for (std::uint64_t at = 0; at < 3; ++at) {
    SCOPED_TRACE(at);
    FailAt(port::Op::create, at);
    const auto run = ledger::testing::Run(RelayLedger, "100 200 400 0");
    EXPECT_EQ(run.status, 2);
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), at + 2);
    std::int64_t applied = 0;
    for (std::uint64_t i = 0; i < at; ++i) {
      applied += 100 << i;
    }
    EXPECT_EQ(lines.back(), " Num:1\tFinal amount:" + std::to_string(10000 + applied));
    EXPECT_EQ(run.err, "relay_ledger: transaction " + std::to_string(at + 1) +
                           ": not applied: its worker thread could not be started\n");
  }
}

// A failed wait for a worker: the run stops, but only after a second wait
// has shown the worker's end, so the closing line is still exact.
TEST_F(RelayFaults, FailedWaitStopsTheRunWithAnExactClosingLine) {
  FailAt(port::Op::wait, 1);
  const auto run = ledger::testing::Run(RelayLedger, "100 200 400 0");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out,
            " Num:1\tOriginal value:10000\n"
            "sn:1\tNum:1\tDeposit:100\tBalance:10000\n"
            "sn:2\tNum:1\tDeposit:200\tBalance:10100\n"
            " Num:1\tFinal amount:10300\n");
  EXPECT_EQ(run.err, "relay_ledger: transaction 2: the wait for its worker thread failed\n");
}

}  // namespace
