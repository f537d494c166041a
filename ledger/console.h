// Buffered console streams: whitespace-separated 32-bit integers in, text
// out. A program's logic runs on a Console; main binds it to the process's
// standard streams, a test to memory.
//
// Output is flushed before anything that can wait: Input flushes its Output
// before each read of more input, and the programs flush before waiting for
// workers. A burst of lines computed without waiting leaves in one write.
#ifndef LEDGER_CONSOLE_H_
#define LEDGER_CONSOLE_H_

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ledger {

// Reads at most cap bytes, returning as soon as some are there: the count,
// 0 at end of input, or a negative value on error (treated as end of input).
using ReadFn = std::ptrdiff_t (*)(void* ctx, char* buf, std::size_t cap);
// Writes all n bytes; returns false if they could not be written.
using WriteFn = bool (*)(void* ctx, const char* data, std::size_t n);

// Input's buffer, and so the most one read asks for.
inline constexpr std::size_t kStreamBuffer = 1 << 16;
// Output's buffer holds more than the lines that one refill of input can
// give rise to, so that a long input leaves in one write per refill: each
// write to a file costs some ten microseconds.
inline constexpr std::size_t kOutputBuffer = 1 << 20;

struct Output {
  WriteFn write = nullptr;
  void* ctx = nullptr;
  std::size_t len = 0;
  char buf[kOutputBuffer];
};

// Writes out what the buffer holds.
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

// Where a token starts, counting from line 1, column 1 (columns in bytes).
struct Place {
  std::int64_t line = 1;
  std::int64_t column = 1;
};

inline constexpr std::size_t kQuotedToken = 32;

struct Input {
  ReadFn read = nullptr;
  void* ctx = nullptr;
  Output* flushFirst = nullptr;  // flushed before every read of more input
  std::size_t pos = 0;
  std::size_t len = 0;
  bool atEnd = false;
  Place here;
  // The last token read, for messages: where it started, its length and,
  // when it was bad, its first bytes.
  Place tokenAt;
  std::size_t tokenLen = 0;  // whole length, may exceed kQuotedToken
  char token[kQuotedToken];
  char buf[kStreamBuffer];
};

enum class ReadStatus { value, end, bad };

// Reads the next token. A good token is an optional "+" or "-" and one or
// more decimal digits, nothing else, with a value in the 32-bit range; it
// sets val. Anything else is bad and leaves val alone; no part of it counts.
// White space is that of the C locale. Returns end when no token is left.
ReadStatus ReadInt(Input& in, std::int32_t& val);

struct Console {
  Input in;
  Output out;
  Output err;
};

// Binds a console to the process's standard input, output and error.
void BindStdStreams(Console& con);

// What a message is about: "transaction 3", "account count".
struct Subject {
  std::string_view what;
  std::int64_t number = -1;  // not shown when negative
};

// Writes "<program>: <subject>: <problem>" and a line end to con.err and
// flushes it, where the problem is the bad token of the last read, quoted
// with non-printable bytes escaped and at most kQuotedToken bytes of it, or
// that the input ended, with the line and column.
void ReportInputProblem(Console& con, std::string_view program, Subject subject, ReadStatus status);

// Writes "<program>: <subject>: <problem>" for any other problem.
void ReportProblem(Console& con, std::string_view program, Subject subject,
                   std::string_view problem);

}  // namespace ledger

#endif  // LEDGER_CONSOLE_H_
