#include "ledger/console.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "port/stdin.h"

namespace ledger {

void Flush(Output& out) {
  if (out.len == 0) {
    return;
  }
  if (!out.write(out.ctx, out.buf, out.len)) {
    out.failed = true;
  }
  out.len = 0;
}

void Put(Output& out, std::string_view text) {
  if (text.size() > sizeof out.buf - out.len) {
    Flush(out);
    if (text.size() > sizeof out.buf) {
      if (!out.write(out.ctx, text.data(), text.size())) {
        out.failed = true;
      }
      return;
    }
  }
  std::memcpy(out.buf + out.len, text.data(), text.size());
  out.len += text.size();
}

void PutChar(Output& out, char c) {
  if (out.len == sizeof out.buf) {
    Flush(out);
  }
  out.buf[out.len++] = c;
}

void PutInt(Output& out, std::int64_t value) {
  char digits[24];
  const auto done = std::to_chars(digits, digits + sizeof digits, value);
  Put(out, std::string_view(digits, static_cast<std::size_t>(done.ptr - digits)));
}

void EndLine(Output& out) { PutChar(out, '\n'); }

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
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

}  // namespace

ReadStatus ReadInt(Input& in, std::int32_t& val) {
  for (;;) {
    if (in.pos == in.len && !Refill(in)) {
      in.tokenAt = in.here;
      in.tokenLen = 0;
      return ReadStatus::end;
    }
    const char c = in.buf[in.pos];
    if (!IsSpace(c)) {
      break;
    }
    ++in.pos;
    if (c == '\n') {
      ++in.here.line;
      in.here.column = 1;
    } else {
      ++in.here.column;
    }
  }
  in.tokenAt = in.here;

  // The token may run across refills and be of any length, so it is judged
  // as it streams by: sign, leading zeros dropped, at most 11 significant
  // digits kept (more can never fit in 32 bits).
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

namespace {

std::ptrdiff_t ReadStdin(void*, char* buf, std::size_t cap) {
  return port::ReadStdin(buf, cap);
}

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
  con.in.read = ReadStdin;
  con.in.flushFirst = &con.out;
  con.out.write = WriteFile;
  con.out.ctx = stdout;
  con.err.write = WriteFile;
  con.err.ctx = stderr;
}

void ReportInputProblem(Console& con, std::string_view program,
                        Subject subject, ReadStatus status) {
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
