// The least-work input and output of the baselines: large block reads,
// std::from_chars, std::to_chars, few large writes. Only the well-formed
// input that bench/run.py generates is handled.
#ifndef BENCH_BASELINE_IO_H_
#define BENCH_BASELINE_IO_H_

#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace bench {

inline constexpr std::size_t kBlock = 1 << 20;

struct Reader {
  char buf[kBlock];
  std::size_t pos = 0;
  std::size_t len = 0;
  bool atEnd = false;
};

inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Keeps the unread tail, which may hold a token cut by the last block.
inline void Fill(Reader& in) {
  std::memmove(in.buf, in.buf + in.pos, in.len - in.pos);
  in.len -= in.pos;
  in.pos = 0;
  while (!in.atEnd && in.len < sizeof in.buf) {
    const ssize_t n = ::read(STDIN_FILENO, in.buf + in.len, sizeof in.buf - in.len);
    if (n <= 0) {
      in.atEnd = true;
    } else {
      in.len += static_cast<std::size_t>(n);
    }
  }
}

// The next value, or false at the end of input.
inline bool Next(Reader& in, std::int32_t& val) {
  for (;;) {
    while (in.pos < in.len && IsSpace(in.buf[in.pos])) {
      ++in.pos;
    }
    std::size_t end = in.pos;
    while (end < in.len && !IsSpace(in.buf[end])) {
      ++end;
    }
    if (end < in.len || (in.atEnd && end > in.pos)) {
      const char* first = in.buf + in.pos + (in.buf[in.pos] == '+');
      std::from_chars(first, in.buf + end, val);
      in.pos = end;
      return true;
    }
    if (in.atEnd) {
      return false;
    }
    Fill(in);
  }
}

struct Writer {
  char buf[kBlock];
  std::size_t len = 0;
};

inline void Flush(Writer& out) {
  for (std::size_t done = 0; done < out.len;) {
    const ssize_t n = ::write(STDOUT_FILENO, out.buf + done, out.len - done);
    if (n <= 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  out.len = 0;
}

// Room for one line of any values.
inline constexpr std::size_t kLine = 128;

inline void Put(Writer& out, std::string_view text) {
  std::memcpy(out.buf + out.len, text.data(), text.size());
  out.len += text.size();
}

inline void Put(Writer& out, std::int64_t value) {
  out.len = static_cast<std::size_t>(
      std::to_chars(out.buf + out.len, out.buf + sizeof out.buf, value).ptr - out.buf);
}

// Flushes first unless a line of any values still fits.
inline void MakeRoom(Writer& out) {
  if (sizeof out.buf - out.len < kLine) {
    Flush(out);
  }
}

inline void Line(Writer& out, std::int64_t sn, std::int32_t val, std::int64_t balance) {
  MakeRoom(out);
  const std::int64_t wide = val;
  Put(out, "sn:");
  Put(out, sn);
  Put(out, val > 0 ? "\tNum:1\tDeposit:" : "\tNum:1\tWithDraw");
  Put(out, wide < 0 ? -wide : wide);
  Put(out, "\tBalance:");
  Put(out, balance);
  Put(out, "\n");
}

}  // namespace bench

#endif  // BENCH_BASELINE_IO_H_
