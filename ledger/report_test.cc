#include "ledger/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ledger/testing/memory_console.h"

namespace {

using ledger::TransactionKind;
using ledger::test::MemoryConsole;

TEST(Kinds, SignChoosesTheKindAndAmountIsTheExactMagnitude) {
  struct Case {
    std::int32_t val;
    TransactionKind kind;
    std::int64_t amount;
  };
  const Case cases[] = {
      {1, TransactionKind::deposit, 1},
      {2147483647, TransactionKind::deposit, 2147483647},
      {-1, TransactionKind::withdrawal, 1},
      {-2147483647, TransactionKind::withdrawal, 2147483647},
      {INT32_MIN, TransactionKind::withdrawal, 2147483648},
      {0, TransactionKind::end, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.val);
    EXPECT_EQ(ledger::KindOf(c.val), c.kind);
    EXPECT_EQ(ledger::AmountOf(c.val), c.amount);
  }
}

std::string Written(void (*write)(ledger::Output&)) {
  MemoryConsole mc("");
  write(mc.con().out);
  ledger::Flush(mc.con().out);
  return mc.out;
}

TEST(Lines, OpeningAndClosingLines) {
  EXPECT_EQ(Written([](ledger::Output& out) {
              ledger::WriteOpeningLine(out, {1, 10000});
            }),
            " Num:1\tOriginal value:10000\n");
  EXPECT_EQ(Written([](ledger::Output& out) {
              ledger::WriteClosingLine(out, {1, -5});
            }),
            " Num:1\tFinal amount:-5\n");
  EXPECT_EQ(Written([](ledger::Output& out) {
              ledger::WriteClosingLine(out, {1, 4294977294});
            }),
            " Num:1\tFinal amount:4294977294\n");
}

TEST(Lines, TransactionLines) {
  EXPECT_EQ(Written([](ledger::Output& out) {
              ledger::WriteTransactionLine(out, 1, 1, TransactionKind::deposit, 100, 10100);
            }),
            "sn:1\tNum:1\tDeposit:100\tBalance:10100\n");
  EXPECT_EQ(Written([](ledger::Output& out) {
              ledger::WriteTransactionLine(out, 12, 1, TransactionKind::withdrawal, 50, -40);
            }),
            "sn:12\tNum:1\tWithDraw50\tBalance:-40\n");
  EXPECT_EQ(Written([](ledger::Output& out) {
              ledger::WriteTransactionLine(out, 3000000000, 1, TransactionKind::withdrawal,
                                           2147483648, -2147473648);
            }),
            "sn:3000000000\tNum:1\tWithDraw2147483648\tBalance:-2147473648\n");
}

TEST(ReadAmount, CountsEveryReadIncludingTheLast) {
  MemoryConsole mc("5 -3 x");
  std::int32_t val = 0;
  std::int64_t sn = 0;
  EXPECT_EQ(ledger::ReadAmount(mc.con().in, val, sn), ledger::ReadStatus::value);
  EXPECT_EQ(val, 5);
  EXPECT_EQ(ledger::ReadAmount(mc.con().in, val, sn), ledger::ReadStatus::value);
  EXPECT_EQ(val, -3);
  EXPECT_EQ(ledger::ReadAmount(mc.con().in, val, sn), ledger::ReadStatus::bad);
  EXPECT_EQ(val, -3);
  EXPECT_EQ(sn, 3);
}

}  // namespace
