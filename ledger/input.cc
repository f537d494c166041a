#include "ledger/input.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ledger {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

enum class Fill { more, end, failed };

Fill Refill(Input& in) {
  if (in.atEnd) {
    return in.error != 0 ? Fill::failed : Fill::end;
  }
  if (in.flushFirst != nullptr) {
    Flush(*in.flushFirst);
    if (in.flushFirst->error != 0) {
      return Fill::failed;  // nothing more is read once output is lost
    }
  }
  const port::IoResult r = in.read(in.ctx, in.buf, sizeof in.buf);
  in.pos = 0;
  in.len = r.error != 0 ? 0 : r.bytes;
  if (in.len == 0) {
    in.atEnd = true;
    in.error = r.error;
    return r.error != 0 ? Fill::failed : Fill::end;
  }
  return Fill::more;
}

// A token as it is scanned, possibly across refills: its sign, whether it
// has digits, whether anything bad was seen, and its magnitude, which stops
// growing once no 32-bit value can be reached.
struct Scan {
  std::uint64_t magnitude = 0;
  std::size_t len = 0;
  bool negative = false;
  bool digits = false;
  bool bad = false;
};

inline constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;

// Nothing that follows can make the token good.
bool Hopeless(const Scan& s) { return s.bad || s.magnitude > 2147483648u; }

// Scans the token's bytes from p until white space, stop, or a hopeless
// token's byte past its quoted part; returns where it stopped. Each byte
// goes through the same rules; the loop is the token grammar.
const char* ScanBytes(Scan& s, const char* p, const char* const stop) {
  for (; p != stop; ++p) {
    const auto digit = static_cast<unsigned char>(*p - '0');
    if (digit <= 9) {
      s.magnitude = std::min(s.magnitude * 10 + digit, kSaturated);
      s.digits = true;
    } else if (IsSpace(*p)) {
      break;
    } else if (s.len == 0 && (*p == '+' || *p == '-')) {
      s.negative = *p == '-';
    } else {
      s.bad = true;
    }
    if (++s.len > kQuotedToken && Hopeless(s)) {
      return p + 1;
    }
  }
  return p;
}

// Keeps the first kQuotedToken bytes of a token for a message; before is
// how many of its bytes came earlier.
void Keep(Input& in, std::size_t before, const char* first, const char* last) {
  if (before < kQuotedToken) {
    const auto n = std::min(static_cast<std::size_t>(last - first), kQuotedToken - before);
    std::memcpy(in.token + before, first, n);
  }
}

// Scans the token at in.pos by the grammar's rules, across refills when it
// reaches the end of the buffer, and judges it.
ReadStatus ReadToken(Input& in, Place here, std::int32_t& val) {
  Scan s;
  const char* chunk = in.buf + in.pos;
  const char* last = nullptr;
  std::size_t before = 0;
  for (;;) {
    const char* const stop = in.buf + in.len;
    last = ScanBytes(s, chunk, stop);
    if (last != stop || (s.len > kQuotedToken && Hopeless(s))) {
      break;
    }
    Keep(in, before, chunk, last);
    before = s.len;
    const Fill fill = Refill(in);
    if (fill == Fill::failed) {
      in.tokenLen = s.len;
      return ReadStatus::failed;
    }
    chunk = in.buf;
    if (fill == Fill::end) {
      last = chunk;
      break;
    }
  }
  in.tokenLen = s.len;
  in.here = {here.line, here.column + static_cast<std::int64_t>(s.len)};
  in.pos = static_cast<std::size_t>(last - in.buf);
  const std::uint64_t limit = s.negative ? 2147483648u : 2147483647u;
  if (!s.bad && s.digits && s.magnitude <= limit) {
    const auto wide = static_cast<std::int64_t>(s.magnitude);
    val = static_cast<std::int32_t>(s.negative ? -wide : wide);
    in.overread = 0;
    return ReadStatus::value;
  }
  Keep(in, before, chunk, last);
  in.outOfRange = !s.bad && s.digits;
  // What was read past the quoted part is not used: it goes back to the
  // stream with the rest (Unread).
  in.overread = s.len > kQuotedToken ? s.len - kQuotedToken : 0;
  return ReadStatus::bad;
}

}  // namespace

ReadStatus ReadInt(Input& in, std::int32_t& val) {
  // The place is kept in a local and stored whole: stored field by field and
  // then copied, it would stall on every token.
  Place here = in.here;
  for (;;) {
    if (in.pos == in.len) {
      const Fill fill = Refill(in);
      if (fill != Fill::more) {
        in.tokenAt = here;
        in.here = here;
        in.tokenLen = 0;
        return fill == Fill::end ? ReadStatus::end : ReadStatus::failed;
      }
    }
    const char c = in.buf[in.pos];
    if (!IsSpace(c)) {
      break;
    }
    ++in.pos;
    if (c == '\n') {
      ++here.line;
      here.column = 1;
    } else {
      ++here.column;
    }
  }
  in.tokenAt = here;

  // Most tokens are a sign and a few digits lying whole in the buffer with
  // white space after them: those are taken here at once. Every other
  // token, and one out of range, goes by the grammar's rules from its start.
  const char* const first = in.buf + in.pos;
  const char* const stop = in.buf + in.len;
  const bool negative = *first == '-';
  const char* const digits = first + (negative || *first == '+');
  const char* const digitStop = stop - digits > 10 ? digits + 10 : stop;
  const char* last = digits;
  std::uint64_t magnitude = 0;
  // The first eight bytes at once (in a little-endian word): the digits
  // before the first other byte and their value, with no branch per byte
  // (the end of a token of random length was a mispredicted branch per
  // token). The loop goes on after eight digits.
  if (std::endian::native == std::endian::little && stop - digits >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, digits, 8);
    // Digits become 0..9 and every other byte something else; a byte above
    // 9 gets its top bit set by the addition or had it (a carry only spoils
    // the bytes after one that is not a digit).
    const std::uint64_t values = word ^ 0x3030303030303030;
    const std::uint64_t others = ((values + 0x7676767676767676) | values) & 0x8080808080808080;
    const int count = std::countr_zero(others) / 8;
    if (count > 0) {
      // The digits moved to the top, the first in the lowest byte: pairs,
      // then fours, then all eight combined, every lane at once.
      std::uint64_t v = values << 8 * (8 - count);
      v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FF;
      v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFF;
      v = (v * 10000 + (v >> 32)) & 0xFFFFFFFF;
      magnitude = v;
      last = digits + count;
    }
  }
  while (last != digitStop && static_cast<unsigned char>(*last - '0') <= 9) {
    magnitude = magnitude * 10 + static_cast<unsigned char>(*last - '0');
    ++last;
  }
  if (last == digits || last == stop || !IsSpace(*last) ||
      magnitude > (negative ? 2147483648u : 2147483647u)) {
    return ReadToken(in, here, val);
  }
  const auto wide = static_cast<std::int64_t>(magnitude);
  val = static_cast<std::int32_t>(negative ? -wide : wide);
  const auto len = static_cast<std::size_t>(last - first);
  in.tokenLen = len;
  in.pos += len;
  in.here = {here.line, here.column + static_cast<std::int64_t>(len)};
  in.overread = 0;
  return ReadStatus::value;
}

std::size_t Unread(const Input& in) { return in.len - in.pos + in.overread; }

}  // namespace ledger
