#include "ledger/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ledger/console.h"
#include "ledger/testing/memory_console.h"

namespace {

using ledger::ReadStatus;
using ledger::test::MemoryConsole;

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
    {"+0000000000000000000042", 42},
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

// Reads tokens until one is not a value, one read of `chunk` bytes at a time,
// and says how many bytes of the input were handed out.
std::size_t BytesReadUntilStop(const std::string& input, std::size_t chunk) {
  MemoryConsole mc(input, chunk);
  std::int32_t val = 0;
  while (ledger::ReadInt(mc.con().in, val) == ReadStatus::value) {
  }
  return mc.readPos;
}

// A bad token is read to its quoted part and one byte more (whether more
// follows), so an endless one ends at once; a good one is read to its end.
TEST(ReadInt, ReadsABadTokenNoFurtherThanItsQuote) {
  const std::string endless(1 << 20, '\0');
  EXPECT_EQ(BytesReadUntilStop("5 " + endless, 1), 2 + ledger::kQuotedToken + 1);
  EXPECT_EQ(BytesReadUntilStop("5 " + std::string(100, 'x') + " 0", 1),
            2 + ledger::kQuotedToken + 1);
  EXPECT_EQ(BytesReadUntilStop(std::string(200, '9'), 1), ledger::kQuotedToken + 1);
  // Thirty-two zeros and then digits are still a good token: read on.
  EXPECT_EQ(BytesReadUntilStop(std::string(40, '0') + "7", 1), 41U);
}

struct RangeCase {
  const char* token;
  bool outOfRange;
};

// A well-formed integer too large for 32 bits is told apart from a token
// that is no integer at all, for the message.
TEST(ReadInt, TellsAnIntegerOutOfRangeFromOtherBadTokens) {
  const RangeCase cases[] = {
      {"2147483648", true},   {"-2147483649", true},
      {"+99999999999", true}, {"0004294967296", true},
      {"1.5", false},         {"99999999999x", false},
      {"-", false},           {"+-1", false},
  };
  for (const RangeCase& c : cases) {
    for (const std::size_t chunk : {std::size_t{1}, ledger::kStreamBuffer}) {
      SCOPED_TRACE(std::string(c.token) + " chunk " + std::to_string(chunk));
      MemoryConsole mc(c.token, chunk);
      std::int32_t val = 0;
      ASSERT_EQ(ledger::ReadInt(mc.con().in, val), ReadStatus::bad);
      EXPECT_EQ(mc.con().in.outOfRange, c.outOfRange);
    }
  }
}

struct UnreadCase {
  const char* name;
  std::string input;
  std::size_t used;  // bytes up to the end of the last token used
};

// What is left for the next reader of the stream: everything after the
// terminating token, or after a bad token's quoted part.
TEST(ReadInt, LeavesUnreadWhatFollowsTheLastTokenUsed) {
  const UnreadCase cases[] = {
      {"after the terminating 0", "5 0 rest of the file", 3},
      {"white space after the 0", "5 0\n\nrest", 3},
      {"after a short bad token", "5 x rest", 3},
      {"after a long bad token's quote", "5 " + std::string(50, 'x') + " rest",
       2 + ledger::kQuotedToken},
      {"nothing after the 0", "5 0", 3},
  };
  for (const UnreadCase& c : cases) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, ledger::kStreamBuffer}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      MemoryConsole mc(c.input, chunk);
      std::int32_t val = -1;
      while (ledger::ReadInt(mc.con().in, val) == ReadStatus::value && val != 0) {
      }
      EXPECT_EQ(mc.readPos - ledger::Unread(mc.con().in), c.used);
    }
  }
}

// Reads of chosen sizes, one piece of the input each.
struct Pieces {
  std::vector<std::string> pieces;
  std::size_t next = 0;
};

port::IoResult ReadPiece(void* ctx, char* buf, std::size_t cap) {
  auto& p = *static_cast<Pieces*>(ctx);
  if (p.next == p.pieces.size()) {
    return {0, 0};
  }
  const std::string& piece = p.pieces[p.next++];
  const std::size_t n = std::min(cap, piece.size());
  std::memcpy(buf, piece.data(), n);
  return {n, 0};
}

// A token that ends the bytes of a read, fewer than a word of them: what
// lies beyond them in the buffer, digits and a space left by the read
// before, is no part of it. Bounded: a scan that went past the bytes read
// would run on through memory.
TEST(ReadInt, ATokenAtTheEndOfTheBytesReadEndsThere) {
  for (std::size_t left = 1; left < 8; ++left) {
    SCOPED_TRACE(std::to_string(left) + " bytes left");
    Pieces p{{"1000000000 ", std::string(left, '1'), " 0"}};
    auto in = std::make_unique<ledger::Input>();
    in->read = ReadPiece;
    in->ctx = &p;
    std::vector<std::int32_t> values;
    std::int32_t val = 0;
    for (int i = 0; i < 4 && ledger::ReadInt(*in, val) == ReadStatus::value; ++i) {
      ASSERT_LE(in->pos, in->len);
      values.push_back(val);
    }
    EXPECT_EQ(values,
              (std::vector<std::int32_t>{1000000000, std::stoi(std::string(left, '1')), 0}));
  }
}

// A failed read is not the end of the input: it is a failure, with the
// system's error code kept for the message, and nothing is read after it.
TEST(ReadInt, FailedReadIsAFailureNotTheEnd) {
  for (const std::string input : {"", "12", "12 34"}) {
    SCOPED_TRACE(input);
    MemoryConsole mc(input, 2);
    mc.failRead = 1;
    mc.readError = EIO;
    std::int32_t val = 0;
    ReadStatus status;
    while ((status = ledger::ReadInt(mc.con().in, val)) == ReadStatus::value) {
    }
    EXPECT_EQ(status, input.empty() ? ReadStatus::end : ReadStatus::failed);
    if (!input.empty()) {
      EXPECT_EQ(mc.con().in.error, EIO);
      EXPECT_EQ(ledger::ReadInt(mc.con().in, val), ReadStatus::failed);
      EXPECT_EQ(mc.reads, 2);
    }
  }
}

// Once output is lost, nothing more is read: the flush before a read fails
// and the read is not made.
TEST(ReadInt, ReadsNothingOnceTheFlushBeforeItFailed) {
  MemoryConsole mc("1 2", 2);
  mc.failWrite = 0;
  mc.writeError = ENOSPC;
  std::int32_t val = 0;
  ledger::Put(mc.con().out, "line\n");
  EXPECT_EQ(ledger::ReadInt(mc.con().in, val), ReadStatus::failed);
  EXPECT_EQ(mc.events, "F");
  EXPECT_EQ(mc.reads, 0);
}

}  // namespace
