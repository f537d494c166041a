// Decimal conversion for the lines written once per transaction: the same
// characters as std::to_chars, in about half its time. std::to_chars finds
// the length with a branch per few digits (which the random lengths of
// amounts defeat) and then divides by 100 for each two digits in turn, each
// division waiting for the one before. Here a value below 10^16 is cut into
// 8-digit parts, and all eight digits of a part are found at once in the
// lanes of one word, its leading zeros counted in the same word.
#ifndef LEDGER_DECIMAL_H_
#define LEDGER_DECIMAL_H_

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

// The eight decimal digits of x < 10^8, leading zeros included, as the bytes
// of a word: digit values 0..9, the first digit in the lowest byte, so that
// on a little-endian machine the word's bytes in memory are in order.
// Each step splits every lane of the word in two at once: two 4-digit
// halves in 32-bit lanes, four pairs in 16-bit lanes, eight digits in
// bytes. A lane is divided by 100 or 10 with a multiplication and a shift
// that are exact over its range (x * 10486 >> 20 for x < 10^4, x * 103 >> 10
// for x < 100), and no lane's product reaches the next lane.
inline std::uint64_t EightDigits(std::uint32_t x) {
  const std::uint64_t quads = x / 10000 | std::uint64_t{x % 10000} << 32;
  const std::uint64_t hundreds = (quads * 10486 >> 20) & 0x0000007F0000007F;
  const std::uint64_t pairs = hundreds | (quads - hundreds * 100) << 16;
  const std::uint64_t tens = (pairs * 103 >> 10) & 0x000F000F000F000F;
  return tens | (pairs - tens * 10) << 8;
}

// How many of those eight digits come before the first nonzero one; at
// most seven, so that 0 keeps its one digit.
inline int LeadingZeros(std::uint64_t digits) {
  return std::countr_zero(digits | std::uint64_t{1} << 56) / 8;
}

inline constexpr std::uint64_t kZeros = 0x3030303030303030;  // "00000000"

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
  constexpr std::uint64_t kEight = 100000000;
  if (std::endian::native != std::endian::little || magnitude >= kEight * kEight) {
    return std::to_chars(at, at + 20, magnitude).ptr;
  }
  // The digits are put together in registers and stored a word at a time
  // (built in memory and copied out, each copy waited for every store to
  // land); the leading zeros, the word's low bytes, are shifted out.
  const bool twoParts = magnitude >= kEight;
  const std::uint64_t first =
      EightDigits(static_cast<std::uint32_t>(twoParts ? magnitude / kEight : magnitude));
  const int zeros = LeadingZeros(first);
  const std::uint64_t word = (first + kZeros) >> 8 * zeros;
  std::memcpy(at, &word, 8);
  at += 8 - zeros;
  if (twoParts) {
    const std::uint64_t rest = EightDigits(static_cast<std::uint32_t>(magnitude % kEight)) + kZeros;
    std::memcpy(at, &rest, 8);
    at += 8;
  }
  return at;
}

}  // namespace ledger

#endif  // LEDGER_DECIMAL_H_
