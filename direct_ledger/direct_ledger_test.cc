/*
 * Runs DirectLedger on in-memory consoles and compares standard output, standard error and status.
 * One test feeds the same input whole and in pieces, the other checks that a bad token keeps the
 * transactions before it.
 */
#include "direct_ledger/direct_ledger.h"

#include <gtest/gtest.h>

#include <string>

#include "ledger/testing/memory_console.h"

namespace {

using direct::DirectLedger;

using ledger::test::MemoryConsole;

// However the input arrives, a byte at a time or all at once, the output is
// the same.
TEST(DirectLedger, OutputDoesNotDependOnHowInputArrives) {
  const char* inputs[] = {"-10000 -5 7 0", "1\n2\n3\n0\n", "100 -30", "5 1.5 0", "  +7\r\n-0"};
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    const auto whole = ledger::test::RunProgram(DirectLedger, input);
    // Pieces of one byte split numbers, signs and the \r\n pair.
    for (const std::size_t chunk : {1, 2, 5}) {
      const auto split = ledger::test::RunProgram(DirectLedger, input, chunk);
      EXPECT_EQ(split.out, whole.out);
      EXPECT_EQ(split.err, whole.err);
      EXPECT_EQ(split.status, whole.status);
    }
  }
}

// The 7 after x is not applied: the closing amount stays 10000 + 5 = 10005.
TEST(DirectLedger, BadInputStopsReadingAtOnce) {
  MemoryConsole mc("5 x 7 0");
  EXPECT_EQ(DirectLedger(mc.con()), 1);
  EXPECT_EQ(mc.out,
            " Num:1\tOriginal value:10000\nsn:1\tNum:1\tDeposit:5\tBalance:10005\n"
            " Num:1\tFinal amount:10005\n");
  EXPECT_EQ(mc.err,
            "direct_ledger: transaction 2: bad token \"x\" at line 1, column 3, not a 32-bit "
            "integer\n");
}

}  // namespace
