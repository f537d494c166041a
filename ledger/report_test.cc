/*
 * Checks how an amount's sign and magnitude are taken, the exact bytes of the report's lines, and
 * the count that ReadAmount keeps. Lines are written into a MemoryConsole and compared after a
 * flush. A few are spelled out as literals; the bulk go through ExpectReferenceLines, which sets
 * the hand-built WriteTransactionLine against a plain std::to_string version, first at chosen edge
 * values and then over enough random lines to cross the output buffer's end many times.
 */
#include "ledger/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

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
  // The smallest 32-bit value is the case that matters most: its magnitude, 2147483648, does not
  // fit in 32 bits, so AmountOf has to widen before it negates.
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

// Takes a plain function pointer, which a lambda without captures converts to. The flush is needed
// because a line stays in the output's buffer until then, and mc.out would still be empty.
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
  // A balance past 32 bits: 10000 plus twice 2147483647 is 4294977294.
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
  // All three long numbers leave the 32-bit range or come close to its end: the withdrawal of
  // 2147483648 from 10000 leaves -2147473648.
  EXPECT_EQ(Written([](ledger::Output& out) {
              ledger::WriteTransactionLine(out, 3000000000, 1, TransactionKind::withdrawal,
                                           2147483648, -2147473648);
            }),
            "sn:3000000000\tNum:1\tWithDraw2147483648\tBalance:-2147473648\n");
}

struct LineValues {
  std::int64_t sn;
  std::int32_t num;
  TransactionKind kind;
  std::int64_t amount;
  std::int64_t balance;
};

// The line as the standard library's plain conversion builds it, piece by
// piece (std::to_string writes what std::to_chars writes).
std::string ReferenceLine(const LineValues& v) {
  std::string line = "sn:";
  line += std::to_string(v.sn);
  line += "\tNum:";
  line += std::to_string(v.num);
  line += v.kind == TransactionKind::deposit ? "\tDeposit:" : "\tWithDraw";
  line += std::to_string(v.amount);
  line += "\tBalance:";
  line += std::to_string(v.balance);
  line += '\n';
  return line;
}

// Writes all the lines into one console's output, as a run does, and
// compares the whole with their reference lines.
void ExpectReferenceLines(const std::vector<LineValues>& lines) {
  MemoryConsole mc("");
  std::string expected;
  for (const LineValues& v : lines) {
    ledger::WriteTransactionLine(mc.con().out, v.sn, v.num, v.kind, v.amount, v.balance);
    expected += ReferenceLine(v);
  }
  ledger::Flush(mc.con().out);
  // Equal sizes make the loop below sufficient: it walks expected alone and would not notice extra
  // output after it.
  ASSERT_EQ(mc.out.size(), expected.size());
  for (std::size_t at = 0; at < expected.size();) {
    // Every reference line ends in a line end, so find succeeds and end moves past at. Comparing
    // line by line makes a failure show one line and its offset instead of the whole output.
    const std::size_t end = expected.find('\n', at) + 1;
    ASSERT_EQ(mc.out.substr(at, end - at), expected.substr(at, end - at)) << "at byte " << at;
    at = end;
  }
}

TEST(Lines, TransactionLinesMatchPlainConversionsAtTheEdges) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kDeposit = TransactionKind::deposit;
  constexpr auto kWithdrawal = TransactionKind::withdrawal;
  // The balances need not follow from the amounts; each row is there for the lengths and signs of
  // its numbers. The rows with num 0, 9, 10 and -1 stand on both sides of the one-digit shortcut
  // in WriteTransactionLine.
  std::vector<LineValues> lines = {
      {1, 1, kDeposit, 1, 0},
      {2, 1, kWithdrawal, 2147483648, -2147483648},
      {3, 1, kDeposit, 2147483647, 2147483648},
      {4, 1, kWithdrawal, 1, -1},
      {5, 1, kDeposit, 2147483648, kMax},
      {6, 1, kWithdrawal, 2147483648, kMin},
      {7, 1, kWithdrawal, 1, kMin + 1},
      {8, 1, kDeposit, 99999999, 100000000},
      {9, 1, kWithdrawal, 100000000, -9999999999999999},
      {10, 1, kDeposit, 1000000000, 10000000000000000},
      {kMax, 1, kDeposit, 1, kMax - 1},
      {1, 0, kDeposit, 1, 1},
      {1, 9, kDeposit, 1, 1},
      {1, 10, kDeposit, 1, 1},
      {1, -1, kDeposit, 1, 1},
      {1, 2147483647, kWithdrawal, 1, 1},
      {1, -2147483647 - 1, kWithdrawal, 1, 1},
  };
  // sn counting up across each new length: 9 -> 10, 99 -> 100, 999 -> 1000 ...
  for (std::int64_t power = 10;; power *= 10) {
    // For power 10 this gives sn 8, 9, 10 and 11. The amount, sn % 1000 + 1, stays between 1 and
    // 1000, and the balance -sn changes length along with sn.
    for (std::int64_t sn = power - 2; sn <= power + 1; ++sn) {
      lines.push_back({sn, 1, sn % 2 == 0 ? kDeposit : kWithdrawal, sn % 1000 + 1, -sn});
    }
    // Leaves before power *= 10 could overflow: the last power used is 10^18, as 10^19 is more
    // than 64 signed bits hold.
    if (power > kMax / 10) {
      break;
    }
  }
  ExpectReferenceLines(lines);
}

TEST(Lines, TransactionLinesMatchPlainConversionsOverManyBuffers) {
  // Random values of every length, and enough lines to fill the output
  // buffer several times, so that lines meet its end in every position.
  std::mt19937_64 rng(13);
  // Shifts by 64 - bits in two steps, because one shift by 64, for bits = 0, would be undefined.
  // With bits = 63 the total shift is 1, and the result still fits a signed 64-bit value.
  const auto below = [&](int bits) {
    return static_cast<std::int64_t>(rng() >> (63 - bits) >> 1);  // 0 <= value < 2^bits
  };
  std::vector<LineValues> lines;
  std::int64_t sn = 0;
  for (int i = 0; i < 120000; ++i) {
    const bool deposit = rng() % 2 == 0;
    // Picks the number of bits first, so that short numbers come up as often as long ones; a plain
    // 64-bit draw would nearly always have 18 digits or more.
    const std::int64_t balance = below(static_cast<int>(rng() % 64));
    // At most 31 bits plus 1 gives amounts from 1 to 2147483648, the largest withdrawal. The
    // negation cannot overflow, since balance is below 2^63. Braces evaluate left to right, so the
    // fixed seed gives the same lines each time.
    lines.push_back({++sn, 1, deposit ? TransactionKind::deposit : TransactionKind::withdrawal,
                     below(static_cast<int>(rng() % 32)) + 1, rng() % 2 == 0 ? balance : -balance});
  }
  ExpectReferenceLines(lines);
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
  // A bad read leaves val as it was, while sn still moves on to 3, the number that a message about
  // the x would name.
  EXPECT_EQ(val, -3);
  EXPECT_EQ(sn, 3);
}

}  // namespace
