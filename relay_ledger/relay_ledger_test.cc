#include "relay_ledger/relay_ledger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "direct_ledger/direct_ledger.h"
#include "ledger/testing/inputs.h"
#include "ledger/testing/lines.h"
#include "ledger/testing/memory_console.h"

namespace {

using direct::DirectLedger;
using ledger::test::MemoryConsole;
using relay::RelayLedger;

using ledger::test::AmountsInput;
using ledger::test::ParsedRun;
using ledger::test::ParseRun;
using ledger::test::RandomAmounts;
using ledger::test::RunProgram;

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
  std::mt19937_64 random(7);
  for (std::size_t round = 0; round < 20; ++round) {
    const std::string input = AmountsInput(RandomAmounts(random, 1 + round * 3, 50000), 4);
    SCOPED_TRACE(input);
    const auto direct = RunProgram(DirectLedger, input);
    const auto relay = RunProgram(RelayLedger, input);
    ASSERT_EQ(relay.status, 0);
    const ParsedRun d = ParseRun(direct.out);
    const ParsedRun r = ParseRun(relay.out);
    ASSERT_TRUE(d.wellFormed && d.closed) << direct.out;
    ASSERT_TRUE(r.wellFormed && r.closed) << relay.out;
    ASSERT_EQ(r.tx.size(), d.tx.size());
    EXPECT_EQ(r.closing, d.closing);
    for (std::size_t i = 0; i < r.tx.size(); ++i) {
      EXPECT_EQ(r.tx[i].sn, d.tx[i].sn);
      EXPECT_EQ(r.tx[i].delta, d.tx[i].delta);
      EXPECT_EQ(r.tx[i].balance, i == 0 ? 10000 : d.tx[i - 1].balance) << "sn " << r.tx[i].sn;
    }
  }
}

// A worker that cannot be created, and a failed wait for one, at every
// position and under every schedule: tests/proof/relay_ledger_proof_test.cc.

}  // namespace
