/*
 * Checks how the account table is loaded, printed and refused, both through LoadAccounts directly
 * and through whole runs of BranchLedger. The direct tests own the table they get and tear it down
 * themselves. The whole runs take their cases from parameter lists: inputs without a transaction,
 * whose two blocks must be equal, and inputs refused before the first write. A last test asks for
 * a table of two billion entries.
 */
#include "branch_ledger/account_table.h"

#include <gtest/gtest.h>

#include <string>

#include "branch_ledger/branch_ledger.h"
#include "ledger/testing/memory_console.h"
#include "ledger/testing/oracle.h"

// A refused table must come back as a refusal, not abort the test: the
// sanitizers' allocators abort on a failed allocation unless told not to.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using branch::BranchLedger;

using ledger::test::BranchOutput;
using ledger::test::kBranchRule;
using ledger::test::MemoryConsole;

TEST(AccountTable, PlacesEachAccountByItsNumber) {
  MemoryConsole mc("3  3 -30  1 10  2 20");
  // Starts at a value no successful load can leave, so the check for 3 proves that LoadAccounts
  // stored the count.
  std::int32_t AcCnt = -1;
  ledger::BranchAccount* table = branch::LoadAccounts(mc.con(), AcCnt);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(AcCnt, 3);
  for (std::int32_t i = 0; i < AcCnt; ++i) {
    // The first record, 3 -30, lands in entry 3 - 1 = 2: the order of the records leaves no trace
    // in the table.
    EXPECT_EQ(table[i].number, i + 1);
  }
  EXPECT_EQ(table[0].balance, 10);
  EXPECT_EQ(table[2].balance, -30);
  EXPECT_EQ(mc.out, "");
  EXPECT_EQ(mc.err, "");
  // The entries were placed one by one in raw storage, so freeing it runs no destructor:
  // DeleteLocks has to come first.
  branch::DeleteLocks(table, AcCnt);
  branch::ReleaseTable(table);
}

TEST(AccountTable, PrintsLinesAndRuleExactly) {
  MemoryConsole mc("2 2 -7 1 2147483647");
  std::int32_t AcCnt = 0;
  ledger::BranchAccount* table = branch::LoadAccounts(mc.con(), AcCnt);
  ASSERT_NE(table, nullptr);
  branch::PrintAccounts(mc.con().out, table, AcCnt);
  // A count of 0 or -1 fails the loop's first test, so neither call adds a line to the expected
  // text.
  branch::PrintAccounts(mc.con().out, table, 0);
  branch::PrintAccounts(mc.con().out, table, -1);
  branch::PrintRule(mc.con().out);
  ledger::Flush(mc.con().out);
  EXPECT_EQ(mc.out,
            std::string("Number:1\tBalance:2147483647\nNumber:2\tBalance:-7\n") + kBranchRule);
  branch::DeleteLocks(table, AcCnt);
  branch::ReleaseTable(table);
}

struct TableRun {
  const char* name;
  const char* input;
  std::string out;
};

class WholeTable : public testing::TestWithParam<TableRun> {};

TEST_P(WholeTable, WritesBothBlocks) {
  const auto result = ledger::test::RunProgram(BranchLedger, GetParam().input);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, GetParam().out);
  EXPECT_EQ(result.err, "");
}

// NoAccounts ends with the pair 5 0 although there is no account 5: the closing pair is known by
// its amount alone.
INSTANTIATE_TEST_SUITE_P(Runs, WholeTable,
                         testing::Values(TableRun{"OutOfOrderInNumberOrder", "3 3 30 1 10 2 20 0 0",
                                                  BranchOutput({10, 20, 30}, {10, 20, 30})},
                                         TableRun{"NoAccounts", "0\n5 0\n", BranchOutput({}, {})},
                                         TableRun{"NegativeOpeningBalance", "1 1 -2147483648 1 0",
                                                  BranchOutput({-2147483648}, {-2147483648})}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Refusal {
  const char* name;
  const char* input;
  const char* line;  // the one stderr line, whole
};

class RefusedTable : public testing::TestWithParam<Refusal> {};

// Every refusal comes before any output, with one line that says what was
// wrong and where.
TEST_P(RefusedTable, WritesNothingAndOneLine) {
  const Refusal& c = GetParam();
  MemoryConsole mc(c.input, 3);
  EXPECT_EQ(BranchLedger(mc.con()), 1);
  EXPECT_EQ(mc.out, "");
  EXPECT_EQ(mc.events.find('W'), std::string::npos) << mc.events;
  EXPECT_EQ(mc.err, std::string("branch_ledger: ") + c.line + "\n");
}

// Columns count from 1, and input that ends is placed one past its last character: 2 2 20 1 is
// eight characters, so the missing balance of record 2 is reported at column 9. CountPast32Bits is
// 2^32 + 1, which cut to 32 bits would be 1 and make the rest of that input a valid run.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedTable,
    testing::Values(
        Refusal{"Empty", "",
                "account count: input ended at line 1, column 1, before the account count"},
        Refusal{"CountBadToken", "2x 1 1 2 2 0 0",
                "account count: bad token \"2x\" at line 1, column 1, not a 32-bit integer"},
        Refusal{
            "CountPast32Bits", "4294967297 1 1 0 0",
            "account count: bad token \"4294967297\" at line 1, column 1, out of the 32-bit range"},
        Refusal{"CountNegative", "-1 0 0", "account count: a count cannot be negative"},
        Refusal{"RecordTruncated", "2 2 20 1",
                "account record 2: input ended at line 1, column 9, before its balance"},
        Refusal{"RecordBadBalance", "2 2 20 1 1e3 0 0",
                "account record 2: bad token \"1e3\" at line 1, column 10, not a 32-bit integer"},
        Refusal{"NumberZero", "2 2 20 0 10 0 0",
                "account record 2: account number 0 at line 1, column 8 names no account (accounts "
                "are 1..2)"},
        Refusal{"NumberPastCount", "2 3 30 1 10 0 0",
                "account record 1: account number 3 at line 1, column 3 names no account (accounts "
                "are 1..2)"},
        Refusal{"NumberNegative", "1 -1 10 0 0",
                "account record 1: account number -1 at line 1, column 3 names no account "
                "(accounts are 1..1)"},
        Refusal{"NumberTwice", "3 2 20 1 10 2 21 0 0",
                "account record 3: account number 2 at line 1, column 13 was given before "
                "(accounts are 1..3)"}),
    [](const auto& info) { return std::string(info.param.name); });

// 2000000000 entries need about 100 GB here. Where the machine grants that
// lazily instead of refusing it, only the entries read are ever touched, so
// the run ends at the truncated records; either way nothing is written and
// nothing aborts.
TEST(RefusedTable, CountTooLargeForMemory) {
  MemoryConsole mc("2000000000 1 1 0 0");
  EXPECT_EQ(BranchLedger(mc.con()), 1);
  EXPECT_EQ(mc.out, "");
  // The prefix fits both outcomes: account count when the allocation is refused, and account
  // record 2 when it is granted, because that record is 0 0 and no account has number 0.
  EXPECT_EQ(mc.err.rfind("branch_ledger: account", 0), 0u) << mc.err;
  // The only line end is the last character. On empty text both sides would be the largest size_t,
  // so the prefix check above is what rules that out.
  EXPECT_EQ(mc.err.find('\n'), mc.err.size() - 1) << mc.err;
}

}  // namespace
