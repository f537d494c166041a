// Buffered output of text and integers, written out in large pieces.
//
// Lines are put in a buffer and leave only when Flush is called (the
// programs flush before anything that can wait) or when the buffer is full,
// so that a burst of lines computed without waiting leaves in one write.
//
// A write that fails is remembered in error, and from then on nothing more
// is written: a reader of the stream never sees a line cut short by a
// failure followed by later lines.
#ifndef LEDGER_OUTPUT_H_
#define LEDGER_OUTPUT_H_

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ledger {

// Writes all n bytes; returns 0, or the system's error code when they could
// not all be written.
using WriteFn = int (*)(void* ctx, const char* data, std::size_t n);

// The buffer holds more than the lines that one refill of input can give
// rise to, so that a long input leaves in one write per refill: each write
// to a file costs some ten microseconds.
inline constexpr std::size_t kOutputBuffer = 1 << 20;

struct Output {
  WriteFn write = nullptr;
  void* ctx = nullptr;
  int error = 0;  // the first failed write's error code; 0 while none failed
  std::size_t len = 0;
  char buf[kOutputBuffer];
};

// Writes out what the buffer holds, unless a write failed before.
void Flush(Output& out);

// Put and PutChar when the text does not fit in the buffer; only they call it.
void PutOverflow(Output& out, std::string_view text);

// The writers are inline, so that a line's short constant pieces are copied
// and its numbers converted in place: called out of line, they cost more
// than the copying and converting themselves.
inline void Put(Output& out, std::string_view text) {
  if (text.size() > sizeof out.buf - out.len) {
    PutOverflow(out, text);
    return;
  }
  std::memcpy(out.buf + out.len, text.data(), text.size());
  out.len += text.size();
}

inline void PutChar(Output& out, char c) {
  if (out.len == sizeof out.buf) {
    PutOverflow(out, std::string_view(&c, 1));
    return;
  }
  out.buf[out.len++] = c;
}

inline void PutInt(Output& out, std::int64_t value) {
  // Straight into the buffer: "-9223372036854775808" is the longest.
  constexpr std::size_t kLongest = 20;
  if (sizeof out.buf - out.len < kLongest) {
    Flush(out);
  }
  char* const at = out.buf + out.len;
  out.len += static_cast<std::size_t>(std::to_chars(at, out.buf + sizeof out.buf, value).ptr - at);
}

inline void EndLine(Output& out) { PutChar(out, '\n'); }

}  // namespace ledger

#endif  // LEDGER_OUTPUT_H_
