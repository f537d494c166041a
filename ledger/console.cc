#include "ledger/console.h"

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "port/stdin.h"

namespace ledger {

void Flush(Output& out) {
  if (out.len == 0) {
    return;
  }
  // A failed write is not reported: the programs have no message for it.
  out.write(out.ctx, out.buf, out.len);
  out.len = 0;
}

void PutOverflow(Output& out, std::string_view text) {
  Flush(out);
  if (text.size() > sizeof out.buf) {
    out.write(out.ctx, text.data(), text.size());
    return;
  }
  std::memcpy(out.buf, text.data(), text.size());
  out.len = text.size();
}

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool Refill(Input& in) {
  if (in.atEnd) {
    return false;
  }
  if (in.flushFirst != nullptr) {
    Flush(*in.flushFirst);
  }
  const std::ptrdiff_t n = in.read(in.ctx, in.buf, sizeof in.buf);
  if (n <= 0) {
    in.atEnd = true;
    in.pos = in.len = 0;
    return false;
  }
  in.pos = 0;
  in.len = static_cast<std::size_t>(n);
  return true;
}

// Judges a token that streams by, possibly across refills and of any length,
// starting at in.pos: sign, leading zeros dropped, at most 11 significant
// digits kept (more can never fit in 32 bits).
ReadStatus ReadSplitToken(Input& in, std::int32_t& val) {
  constexpr std::size_t kKept = 11;
  char kept[kKept];
  std::size_t keptLen = 0;
  std::size_t len = 0;
  bool negative = false;
  bool digits = false;
  bool bad = false;
  while (in.pos < in.len || Refill(in)) {
    const char c = in.buf[in.pos];
    if (IsSpace(c)) {
      break;
    }
    ++in.pos;
    if (len < kQuotedToken) {
      in.token[len] = c;
    }
    if (c >= '0' && c <= '9') {
      digits = true;
      if (keptLen == kKept) {
        bad = true;
      } else if (c != '0' || keptLen > 0) {
        kept[keptLen++] = c;
      }
    } else if (len == 0 && (c == '+' || c == '-')) {
      negative = c == '-';
    } else {
      bad = true;
    }
    ++len;
  }
  in.tokenLen = len;
  in.here.column += static_cast<std::int64_t>(len);
  if (bad || !digits) {
    return ReadStatus::bad;
  }
  std::int64_t magnitude = 0;
  std::from_chars(kept, kept + keptLen, magnitude);
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) {
    return ReadStatus::bad;
  }
  val = static_cast<std::int32_t>(value);
  return ReadStatus::value;
}

// Judges the whole token first..last.
ReadStatus JudgeToken(const char* first, const char* last, std::int32_t& val) {
  // std::from_chars takes a "-" but no "+", and after a "+" it would take a
  // "-": so the sign is checked here and a "+" skipped.
  const char* digits = first + (*first == '+' || *first == '-');
  if (digits == last || *digits < '0' || *digits > '9') {
    return ReadStatus::bad;
  }
  std::int32_t value = 0;
  const auto done = std::from_chars(*first == '+' ? digits : first, last, value);
  if (done.ec != std::errc() || done.ptr != last) {
    return ReadStatus::bad;
  }
  val = value;
  return ReadStatus::value;
}

}  // namespace

ReadStatus ReadInt(Input& in, std::int32_t& val) {
  // The place is kept in a local and stored whole: stored field by field and
  // then copied, it would stall on every token.
  Place here = in.here;
  for (;;) {
    if (in.pos == in.len) {
      if (!Refill(in)) {
        in.tokenAt = here;
        in.tokenLen = 0;
        return ReadStatus::end;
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
  in.here = here;

  // Most tokens are digits lying whole in the buffer with white space after
  // them: they are converted as they are scanned. Any other token lying whole
  // in the buffer is judged once its end is found; the rest are judged as
  // they stream by.
  const char* const first = in.buf + in.pos;
  const char* const stop = in.buf + in.len;
  const bool negative = *first == '-';
  const char* const digits = first + (negative || *first == '+');
  // Up to 19 digits, a uint64 holds any of them; a longer run takes the
  // general path.
  const char* const digitStop = stop - digits > 19 ? digits + 19 : stop;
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
  ReadStatus status = ReadStatus::bad;
  if (last != stop && last != digits && IsSpace(*last)) {
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    if (magnitude <= limit) {
      const auto wide = static_cast<std::int64_t>(magnitude);
      val = static_cast<std::int32_t>(negative ? -wide : wide);
      status = ReadStatus::value;
    }
  } else {
    while (last != stop && !IsSpace(*last)) {
      ++last;
    }
    if (last == stop) {
      return ReadSplitToken(in, val);
    }
    status = JudgeToken(first, last, val);
  }
  const auto len = static_cast<std::size_t>(last - first);
  if (status == ReadStatus::bad) {
    std::memcpy(in.token, first, len < kQuotedToken ? len : kQuotedToken);
  }
  in.tokenLen = len;
  in.pos += len;
  in.here = {here.line, here.column + static_cast<std::int64_t>(len)};
  return status;
}

namespace {

std::ptrdiff_t ReadStdin(void*, char* buf, std::size_t cap) { return port::ReadStdin(buf, cap); }

bool WriteFile(void* ctx, const char* data, std::size_t n) {
  auto* file = static_cast<std::FILE*>(ctx);
  const bool ok = std::fwrite(data, 1, n, file) == n;
  return std::fflush(file) == 0 && ok;
}

void PutPlace(Output& out, const Place& at) {
  Put(out, "line ");
  PutInt(out, at.line);
  Put(out, ", column ");
  PutInt(out, at.column);
}

void PutQuoted(Output& out, const Input& in) {
  static constexpr char kHex[] = "0123456789abcdef";
  PutChar(out, '"');
  const std::size_t shown = in.tokenLen < kQuotedToken ? in.tokenLen : kQuotedToken;
  for (std::size_t i = 0; i < shown; ++i) {
    const auto byte = static_cast<unsigned char>(in.token[i]);
    if (byte < 0x20 || byte >= 0x7f || byte == '"' || byte == '\\') {
      PutChar(out, '\\');
      PutChar(out, 'x');
      PutChar(out, kHex[byte >> 4]);
      PutChar(out, kHex[byte & 15]);
    } else {
      PutChar(out, static_cast<char>(byte));
    }
  }
  PutChar(out, '"');
  if (in.tokenLen > kQuotedToken) {
    Put(out, "...");
  }
}

void PutHead(Output& err, std::string_view program, Subject subject) {
  Put(err, program);
  Put(err, ": ");
  Put(err, subject.what);
  if (subject.number >= 0) {
    PutChar(err, ' ');
    PutInt(err, subject.number);
  }
  Put(err, ": ");
}

}  // namespace

void BindStdStreams(Console& con) {
  // Output buffers whole bursts itself; a stdio buffer under it would only
  // cut each burst into three writes.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  con.in.read = ReadStdin;
  con.in.flushFirst = &con.out;
  con.out.write = WriteFile;
  con.out.ctx = stdout;
  con.err.write = WriteFile;
  con.err.ctx = stderr;
}

void ReportInputProblem(Console& con, std::string_view program, Subject subject,
                        ReadStatus status) {
  Output& err = con.err;
  PutHead(err, program, subject);
  if (status == ReadStatus::end) {
    Put(err, "input ended at ");
    PutPlace(err, con.in.tokenAt);
  } else {
    Put(err, "bad token ");
    PutQuoted(err, con.in);
    Put(err, " at ");
    PutPlace(err, con.in.tokenAt);
    Put(err, ", not a 32-bit integer");
  }
  EndLine(err);
  Flush(err);
}

void ReportProblem(Console& con, std::string_view program, Subject subject,
                   std::string_view problem) {
  PutHead(con.err, program, subject);
  Put(con.err, problem);
  EndLine(con.err);
  Flush(con.err);
}

}  // namespace ledger
