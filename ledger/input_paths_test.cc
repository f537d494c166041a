// The reader takes a token lying whole in its buffer by a shorter path than
// one that a read splits. Both must give the same values, the same bad
// tokens and the same places, whatever the reads' sizes: this runs random
// inputs through reads of one byte (every token split) and of larger sizes,
// and compares everything a caller can see.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ledger/input.h"
#include "ledger/testing/memory_console.h"

namespace {

using ledger::ReadStatus;
using ledger::test::MemoryConsole;

struct Seen {
  ReadStatus status;
  std::int32_t val;
  std::int64_t line;
  std::int64_t column;
  std::size_t tokenLen;
  std::string quoted;  // a bad token's first bytes

  bool operator==(const Seen&) const = default;
};

std::vector<Seen> ReadEverything(const std::string& input, std::size_t chunk) {
  MemoryConsole mc(input, chunk);
  ledger::Input& in = mc.con().in;
  std::vector<Seen> seen;
  for (;;) {
    std::int32_t val = 0;
    const ReadStatus status = ledger::ReadInt(in, val);
    Seen s{status, val, in.tokenAt.line, in.tokenAt.column, in.tokenLen, ""};
    if (status == ReadStatus::bad) {
      s.quoted.assign(in.token,
                      in.tokenLen < ledger::kQuotedToken ? in.tokenLen : ledger::kQuotedToken);
    }
    seen.push_back(s);
    if (status == ReadStatus::end) {
      return seen;
    }
  }
}

// Tokens good and bad, near the 32-bit limits, long runs of digits and
// zeros, separated by every kind of white space.
std::string RandomInput(std::mt19937& rng) {
  static const char* const kPieces[] = {
      "0",          "7",          "-7",          "+7",          "007",        "-0",
      "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967296", "99999999999",
      "-",          "+",          "+-1",         "1.5",         "12abc",      "x",
      "0x10",       "\xd9\xa3",   " ",           "  ",          "\t",         "\n",
      "\r\n",       "\v",         "\f",          "\n\n"};
  constexpr std::size_t kCount = sizeof kPieces / sizeof kPieces[0];
  std::uniform_int_distribution<std::size_t> piece(0, kCount - 1);
  std::uniform_int_distribution<int> roll(0, 19);
  std::string input;
  for (int i = 0; i < 60; ++i) {
    const int r = roll(rng);
    if (r == 0) {
      input += std::string(static_cast<std::size_t>(roll(rng)) * 3, '0') + "42";
    } else if (r == 1) {
      input += std::string(static_cast<std::size_t>(roll(rng)) + 20, '9');
    } else {
      input += kPieces[piece(rng)];
    }
    if (roll(rng) < 14) {
      input += roll(rng) < 15 ? " " : "\n";
    }
  }
  return input;
}

TEST(ReadIntPaths, WholeAndSplitTokensReadAlike) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 300; ++round) {
    const std::string input = RandomInput(rng);
    const std::vector<Seen> split = ReadEverything(input, 1);
    for (const std::size_t chunk :
         {std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64}, ledger::kStreamBuffer}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk) + ", input: " + input);
      const std::vector<Seen> got = ReadEverything(input, chunk);
      ASSERT_EQ(got.size(), split.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_TRUE(got[i] == split[i])
            << "token " << i << " at line " << split[i].line << ", column " << split[i].column;
      }
    }
  }
}

}  // namespace
