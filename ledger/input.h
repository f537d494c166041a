// Whitespace-separated 32-bit integers read from a stream.
//
// The grammar: a token is a maximal run of bytes that are not white space
// (that of the C locale: blank, tab, line end, carriage return, vertical
// tab, form feed). A good token is an optional "+" or "-" and one or more
// decimal digits, nothing else, with a value in the 32-bit range. Anything
// else is bad, and no part of a bad token counts.
//
// Input reads no further than it needs: a good token to its end, a bad one
// to kQuotedToken bytes and whether more follows, so that an endless token
// (such as /dev/zero) ends at once, and what is left in the buffer after the
// last token used can be handed back to the stream (see unread).
#ifndef LEDGER_INPUT_H_
#define LEDGER_INPUT_H_

#include <cstddef>
#include <cstdint>

#include "ledger/output.h"
#include "port/streams.h"

namespace ledger {

// Reads at most cap bytes, returning as soon as some are there: the count,
// 0 at the end of input, or an error code when the read failed.
using ReadFn = port::IoResult (*)(void* ctx, char* buf, std::size_t cap);

// The buffer, and so the most one read asks for.
inline constexpr std::size_t kStreamBuffer = 1 << 16;

// How much of a bad token a message quotes.
inline constexpr std::size_t kQuotedToken = 32;

// Where a token starts, counting from line 1, column 1 (columns in bytes).
struct Place {
  std::int64_t line = 1;
  std::int64_t column = 1;
};

struct Input {
  ReadFn read = nullptr;
  void* ctx = nullptr;
  Output* flushFirst = nullptr;  // flushed before every read of more input
  std::size_t pos = 0;
  std::size_t len = 0;
  bool atEnd = false;
  int error = 0;  // the failed read's error code; 0 while none failed
  Place here;
  // The last token read, for messages: where it started, how many of its
  // bytes were read (a bad one more than kQuotedToken when more follows),
  // whether it was a well-formed integer out of the 32-bit range, and, when
  // bad, its first bytes.
  Place tokenAt;
  std::size_t tokenLen = 0;
  bool outOfRange = false;
  char token[kQuotedToken];
  // Bytes of the last bad token read past its quoted part.
  std::size_t overread = 0;
  char buf[kStreamBuffer];
};

enum class ReadStatus {
  value,   // a good token; val is set
  end,     // no token left
  bad,     // a bad token; val is left alone
  failed,  // a read of the stream, or the flush of flushFirst before it, failed
};

// Reads the next token.
ReadStatus ReadInt(Input& in, std::int32_t& val);

// The bytes read from the stream but not used: those after the last token
// read (after a bad token's quoted part).
std::size_t Unread(const Input& in);

}  // namespace ledger

#endif  // LEDGER_INPUT_H_
