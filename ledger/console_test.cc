#include "ledger/console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/memory_console.h"

namespace {

using ledger::ReadStatus;
using ledger::testing::MemoryConsole;

// Reads every token of the input, stopping at the first that is not a value.
struct Tokens {
  std::vector<std::int32_t> values;
  ReadStatus last;
  ledger::Place at;
};

Tokens ReadAll(const std::string& input, std::size_t chunk) {
  MemoryConsole mc(input, chunk);
  Tokens t;
  std::int32_t val = -7;
  while ((t.last = ledger::ReadInt(mc.con().in, val)) == ReadStatus::value) {
    t.values.push_back(val);
  }
  t.at = mc.con().in.tokenAt;
  return t;
}

struct TokenCase {
  const char* token;
  std::optional<std::int32_t> value;  // nullopt: a bad token
};

const TokenCase kTokens[] = {
    {"0", 0},
    {"-0", 0},
    {"+0", 0},
    {"5", 5},
    {"+5", 5},
    {"-5", -5},
    {"007", 7},
    {"-007", -7},
    {"000000000000000000000000000000000000000042", 42},
    {"2147483647", 2147483647},
    {"-2147483648", INT32_MIN},
    {"+2147483647", 2147483647},
    {"0002147483647", 2147483647},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999", std::nullopt},
    {"100000000000000000000", std::nullopt},
    {"1.5", std::nullopt},
    {"12abc", std::nullopt},
    {"abc", std::nullopt},
    {"-", std::nullopt},
    {"+", std::nullopt},
    {"+-5", std::nullopt},
    {"--5", std::nullopt},
    {"5-", std::nullopt},
    {"0x10", std::nullopt},
    {"1e3", std::nullopt},
    {"1,000", std::nullopt},
    {"\xd9\xa3", std::nullopt},  // a non-ASCII digit
};

// Each token alone, then followed by white space and a second token, whole
// and split into one-byte reads, and with more bytes after it than a word
// holds: the value is exact or the token is bad, and a bad token is never
// taken for a value.
TEST(ReadInt, TableOfTokens) {
  for (const TokenCase& c : kTokens) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, ledger::kStreamBuffer}) {
      SCOPED_TRACE(std::string("token \"") + c.token + "\" chunk " + std::to_string(chunk));
      const Tokens alone = ReadAll(c.token, chunk);
      const Tokens followed = ReadAll(std::string(c.token) + " 9", chunk);
      const Tokens padded = ReadAll(std::string(c.token) + " 9" + std::string(8, ' '), chunk);
      if (c.value) {
        EXPECT_EQ(alone.values, std::vector<std::int32_t>{*c.value});
        EXPECT_EQ(alone.last, ReadStatus::end);
        EXPECT_EQ(followed.values, (std::vector<std::int32_t>{*c.value, 9}));
        EXPECT_EQ(padded.values, (std::vector<std::int32_t>{*c.value, 9}));
      } else {
        EXPECT_TRUE(alone.values.empty());
        EXPECT_EQ(alone.last, ReadStatus::bad);
        EXPECT_TRUE(followed.values.empty());
        EXPECT_EQ(followed.last, ReadStatus::bad);
        EXPECT_TRUE(padded.values.empty());
        EXPECT_EQ(padded.last, ReadStatus::bad);
      }
    }
  }
}

// Runs of 1 to 12 digits in a long input, each ended by every kind of white
// space and by other bytes, so that a token's end falls at every byte of a
// word and just past it.
TEST(ReadInt, DigitsOfEveryLengthEndWhereTheyEnd) {
  for (int length = 1; length <= 12; ++length) {
    std::string digits;
    std::int64_t value = 0;
    for (int i = 0; i < length; ++i) {
      digits += static_cast<char>('1' + i % 9);
      value = value * 10 + 1 + i % 9;
    }
    SCOPED_TRACE(digits);
    const std::string tail(16, ' ');
    for (const char space : {' ', '\t', '\n', '\v', '\f', '\r'}) {
      const Tokens t = ReadAll(digits + space + "-" + digits + space + "7" + tail, 64);
      if (value <= INT32_MAX) {
        const auto v = static_cast<std::int32_t>(value);
        EXPECT_EQ(t.values, (std::vector<std::int32_t>{v, -v, 7}));
        EXPECT_EQ(t.last, ReadStatus::end);
      } else {
        EXPECT_TRUE(t.values.empty());
        EXPECT_EQ(t.last, ReadStatus::bad);
      }
    }
    for (const char other : {'x', '.', '-', '+', '/', ':', '\0', '\x80', '\xb9'}) {
      const Tokens t = ReadAll(digits + other + "5" + tail, 64);
      EXPECT_TRUE(t.values.empty()) << static_cast<int>(other);
      EXPECT_EQ(t.last, ReadStatus::bad) << static_cast<int>(other);
    }
  }
}

TEST(ReadInt, NulInsideATokenMakesItBad) {
  EXPECT_EQ(ReadAll(std::string("5\0"
                                "1",
                                3),
                    4)
                .last,
            ReadStatus::bad);
}

TEST(ReadInt, EveryKindOfWhiteSpaceSeparates) {
  const Tokens t = ReadAll(" 1\t2\n3\r\n4\v5\f6\r7  \n\n 8", 2);
  EXPECT_EQ(t.values, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(t.last, ReadStatus::end);
}

TEST(ReadInt, LongTokenAcrossManyReads) {
  const std::string zeros(3 * ledger::kStreamBuffer, '0');
  EXPECT_EQ(ReadAll(zeros + "17 " + zeros, 4096).values, (std::vector<std::int32_t>{17, 0}));
  EXPECT_EQ(ReadAll(zeros + "1" + zeros, 4096).last, ReadStatus::bad);
}

struct PlaceCase {
  const char* input;
  ReadStatus status;
  std::int64_t line;
  std::int64_t column;
};

TEST(ReadInt, BadTokenAndEndAreReportedWhereTheyAre) {
  const PlaceCase cases[] = {
      {"1 2\n  x", ReadStatus::bad, 2, 3}, {"1\r\n22 1.5", ReadStatus::bad, 2, 4},
      {"abc", ReadStatus::bad, 1, 1},      {"", ReadStatus::end, 1, 1},
      {"1 2\n", ReadStatus::end, 2, 1},    {"10 20  ", ReadStatus::end, 1, 8},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.input);
    const Tokens t = ReadAll(c.input, 1);
    EXPECT_EQ(t.last, c.status);
    EXPECT_EQ(t.at.line, c.line);
    EXPECT_EQ(t.at.column, c.column);
  }
}

std::string MessageFor(const std::string& input) {
  MemoryConsole mc(input);
  std::int32_t val = 0;
  ReadStatus status;
  while ((status = ledger::ReadInt(mc.con().in, val)) == ReadStatus::value) {
  }
  ledger::ReportInputProblem(mc.con(), "prog", {"transaction", 3}, status);
  return mc.err;
}

TEST(ReportInputProblem, NamesTheTokenThePlaceAndTheSubject) {
  EXPECT_EQ(MessageFor("1\n 1.5"),
            "prog: transaction 3: bad token \"1.5\" at line 2, column 2, not a 32-bit integer\n");
  EXPECT_EQ(MessageFor("1 2"), "prog: transaction 3: input ended at line 1, column 4\n");
}

TEST(ReportInputProblem, EscapesAndShortensTheToken) {
  EXPECT_EQ(MessageFor("a\x01\"\\\xff"),
            "prog: transaction 3: bad token \"a\\x01\\x22\\x5c\\xff\" at line 1, column 1, "
            "not a 32-bit integer\n");
  const std::string line = MessageFor(std::string(40, 'x'));
  EXPECT_NE(line.find('"' + std::string(32, 'x') + "\"..."), std::string::npos) << line;
  EXPECT_EQ(line.find(std::string(33, 'x')), std::string::npos) << line;
}

TEST(ReportProblem, OmitsANegativeNumber) {
  MemoryConsole mc("");
  ledger::ReportProblem(mc.con(), "prog", {"account count"}, "refused");
  EXPECT_EQ(mc.err, "prog: account count: refused\n");
}

TEST(Output, WritesIntegersExactly) {
  MemoryConsole mc("");
  ledger::Output& out = mc.con().out;
  for (const std::int64_t v : {INT64_MIN, std::int64_t{-1}, std::int64_t{0}, INT64_MAX}) {
    ledger::PutInt(out, v);
    ledger::PutChar(out, ' ');
  }
  ledger::Flush(out);
  EXPECT_EQ(mc.out, "-9223372036854775808 -1 0 9223372036854775807 ");
}

TEST(Output, HoldsLinesUntilFlushedThenWritesThemAtOnce) {
  MemoryConsole mc("");
  ledger::Output& out = mc.con().out;
  ledger::Put(out, "a");
  ledger::EndLine(out);
  ledger::Put(out, "b");
  ledger::EndLine(out);
  EXPECT_EQ(mc.out, "");
  ledger::Flush(out);
  ledger::Flush(out);
  EXPECT_EQ(mc.out, "a\nb\n");
  EXPECT_EQ(mc.events, "W4");
}

TEST(Output, TextLargerThanTheBufferGoesOutWhole) {
  MemoryConsole mc("");
  const std::string big(ledger::kOutputBuffer * 2 + 5, 'z');
  ledger::Put(mc.con().out, "x");
  ledger::Put(mc.con().out, big);
  ledger::Flush(mc.con().out);
  EXPECT_EQ(mc.out, "x" + big);
}

TEST(Input, FlushesPendingOutputBeforeEachReadOfMoreInput) {
  MemoryConsole mc("1 2", 2);
  ledger::Console& con = mc.con();
  std::int32_t val = 0;
  ledger::Put(con.out, "before\n");
  ASSERT_EQ(ledger::ReadInt(con.in, val), ReadStatus::value);
  ledger::Put(con.out, "line\n");
  ASSERT_EQ(ledger::ReadInt(con.in, val), ReadStatus::value);
  // "1 " came in the first read, "2" in the second, then end of input.
  EXPECT_EQ(mc.events, "W7RW5RR");
}

}  // namespace
