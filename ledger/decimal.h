// Decimal conversion for the lines written once per transaction: the same
// characters as std::to_chars, in about half its time. std::to_chars finds
// the length with a branch per few digits (which the random lengths of
// amounts defeat) and then divides by 100 for each two digits in turn, each
// division waiting for the one before. Here the length comes from the bit
// length, and a value below 10^16 is cut into 8-digit parts whose four pairs
// of digits are looked up in a table independently of one another.
#ifndef LEDGER_DECIMAL_H_
#define LEDGER_DECIMAL_H_

#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ledger {

// The most bytes that WriteDecimal changes at and after `at`: those of the
// longest value, "-9223372036854775808"; the scratch bytes it writes past a
// shorter value stay within them.
inline constexpr std::size_t kDecimalRoom = 20;

namespace decimal_internal {

// "00" "01" ... "99": the digits of 0..99, two at a time.
inline constexpr std::array<char, 200> kPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

inline constexpr std::array<std::uint64_t, 20> kPowersOf10 = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t power = 1;
  for (std::uint64_t& p : powers) {
    p = power;
    power *= 10;
  }
  return powers;
}();

// The number of decimal digits of v, 1 for 0: the bit length times
// log10(2) (1233 / 4096) gives it or one less, one comparison tells which.
// v | 1 has as many digits as v and counts 0 as one.
inline int DigitCount(std::uint64_t v) {
  const std::uint64_t odd = v | 1;
  const int guess = (std::bit_width(odd) * 1233) >> 12;
  return guess + (odd >= kPowersOf10[guess]);
}

// The two digits of pair < 100 as the low 16 bits of a word.
inline std::uint64_t Pair(std::uint32_t pair) {
  std::uint16_t bytes = 0;
  std::memcpy(&bytes, &kPairs[2 * pair], 2);
  return bytes;
}

// The eight digits of x < 10^8, leading zeros included, as a word whose
// bytes in memory are the digits in order (on a little-endian machine).
inline std::uint64_t EightDigits(std::uint32_t x) {
  const std::uint32_t high = x / 10000;
  const std::uint32_t low = x % 10000;
  return Pair(high / 100) | Pair(high % 100) << 16 | Pair(low / 100) << 32 | Pair(low % 100) << 48;
}

}  // namespace decimal_internal

// Writes value in decimal at `at`, "-" first when negative, exactly as
// std::to_chars does, and returns the end of what it wrote. It may change
// bytes after that end, up to at + kDecimalRoom.
inline char* WriteDecimal(char* at, std::int64_t value) {
  using namespace decimal_internal;
  *at = '-';
  at += value < 0;
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  constexpr std::uint64_t kEightDigits = 100000000;
  if (std::endian::native != std::endian::little || magnitude >= kEightDigits * kEightDigits) {
    return std::to_chars(at, at + 20, magnitude).ptr;
  }
  // The digits are put together in registers and stored a word at a time
  // (built in memory and copied out, each copy waited for every store to
  // land); a word's leading zeros are its low bytes, shifted out.
  const int count = DigitCount(magnitude);
  if (magnitude < kEightDigits) {
    const std::uint64_t word =
        EightDigits(static_cast<std::uint32_t>(magnitude)) >> 8 * (8 - count);
    std::memcpy(at, &word, 8);
  } else {
    const std::uint64_t high =
        EightDigits(static_cast<std::uint32_t>(magnitude / kEightDigits)) >> 8 * (16 - count);
    const std::uint64_t low = EightDigits(static_cast<std::uint32_t>(magnitude % kEightDigits));
    std::memcpy(at, &high, 8);
    std::memcpy(at + count - 8, &low, 8);
  }
  return at + count;
}

}  // namespace ledger

#endif  // LEDGER_DECIMAL_H_
