#include "ledger/decimal.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Plain(std::int64_t value) {
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

// Writes value where the bytes around it are marked, and checks that it
// wrote exactly std::to_chars's characters, touched nothing before `at` and
// nothing from at + kDecimalRoom on.
void ExpectPlain(std::int64_t value) {
  constexpr char kMark = '#';
  std::string buf(8 + ledger::kDecimalRoom + 8, kMark);
  char* const at = buf.data() + 8;
  char* const end = ledger::WriteDecimal(at, value);
  const std::string expected = Plain(value);
  ASSERT_EQ(std::string(at, end), expected) << value;
  EXPECT_EQ(buf.substr(0, 8), std::string(8, kMark)) << value;
  EXPECT_EQ(buf.substr(8 + ledger::kDecimalRoom), std::string(8, kMark)) << value;
}

TEST(WriteDecimal, WritesWhatToCharsWritesAtTheEdges) {
  std::vector<std::int64_t> edges = {0,
                                     2147483647,
                                     2147483648,
                                     -2147483648,
                                     -2147483649,
                                     4294967295,
                                     4294967296,
                                     std::numeric_limits<std::int64_t>::max(),
                                     std::numeric_limits<std::int64_t>::max() - 1,
                                     std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::min() + 1};
  // Each length's first and last value, and one more: 9 -> 10, 99 -> 100,
  // ..., 99999999 -> 100000000 (where the second 8-digit part begins),
  // 10^16 - 1 -> 10^16 (the largest values take the standard conversion).
  for (std::int64_t power = 1;; power *= 10) {
    for (const std::int64_t v : {power - 1, power, power + 1, 2 * power, 9 * power}) {
      edges.push_back(v);
      edges.push_back(-v);
    }
    if (power > std::numeric_limits<std::int64_t>::max() / 10) {
      break;
    }
  }
  for (const std::int64_t v : edges) {
    ExpectPlain(v);
  }
}

TEST(WriteDecimal, WritesWhatToCharsWritesForRandomValuesOfEveryLength) {
  std::mt19937_64 rng(13);
  for (int i = 0; i < 200000; ++i) {
    // A random length first, so that short values are as common as long ones.
    const int bits = static_cast<int>(rng() % 64);
    const auto magnitude = static_cast<std::int64_t>(rng() >> (63 - bits) >> 1);
    ExpectPlain(rng() % 2 == 0 ? magnitude : -magnitude);
  }
}

TEST(WriteDecimal, WritesEveryValueBelowAHundredThousandAsToCharsDoes) {
  for (std::int64_t v = 0; v < 100000; ++v) {
    ExpectPlain(v);
  }
}

}  // namespace
