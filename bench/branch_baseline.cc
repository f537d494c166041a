// The least work that reads a branch_ledger table input and writes the same
// bytes as branch_ledger does for it when it holds no transaction: the input
// read in large blocks, parsed with std::from_chars into a table of the same
// entries, both blocks formatted with std::to_chars into one buffer and
// written in a few large writes. Assumes well-formed input with
// single-byte separators; measures only.
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "ledger/account.h"

namespace {

// Block reads into a fixed buffer; a token cut by the end of a block is
// moved to the front before the next read.
struct Reader {
  static constexpr std::size_t kBlock = 1 << 20;
  char buf[kBlock];
  std::size_t pos = 0;
  std::size_t len = 0;
  bool atEnd = false;
};

void Refill(Reader& in) {
  std::memmove(in.buf, in.buf + in.pos, in.len - in.pos);
  in.len -= in.pos;
  in.pos = 0;
  while (!in.atEnd && in.len < Reader::kBlock) {
    const ssize_t n = ::read(STDIN_FILENO, in.buf + in.len, Reader::kBlock - in.len);
    if (n <= 0) {
      in.atEnd = true;
    } else {
      in.len += static_cast<std::size_t>(n);
    }
  }
}

// A token is at most 11 bytes and its white space is one byte here, so 64
// bytes of look-ahead hold the next token whole.
std::int32_t Next(Reader& in) {
  if (in.len - in.pos < 64 && !in.atEnd) {
    Refill(in);
  }
  const char* p = in.buf + in.pos;
  const char* const end = in.buf + in.len;
  while (p < end && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r')) {
    ++p;
  }
  if (p < end && *p == '+') {
    ++p;
  }
  std::int32_t value = 0;
  p = std::from_chars(p, end, value).ptr;
  in.pos = static_cast<std::size_t>(p - in.buf);
  return value;
}

void WriteAll(const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(STDOUT_FILENO, data, n);
    if (done <= 0) {
      return;
    }
    data += done;
    n -= static_cast<std::size_t>(done);
  }
}

char* Line(char* out, const ledger::BranchAccount& account) {
  std::memcpy(out, "Number:", 7);
  out = std::to_chars(out + 7, out + 18, account.number).ptr;
  std::memcpy(out, "\tBalance:", 9);
  out = std::to_chars(out + 9, out + 29, account.balance).ptr;
  *out = '\n';
  return out + 1;
}

}  // namespace

int main() {
  static Reader in;
  const std::int32_t count = Next(in);
  auto* table = static_cast<ledger::BranchAccount*>(
      ::operator new(static_cast<std::size_t>(count) * sizeof(ledger::BranchAccount)));
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t num = Next(in);
    const std::int32_t balance = Next(in);
    new (&table[num - 1]) ledger::BranchAccount{{}, num, balance};
  }
  // An account line is at most 7 + 11 + 9 + 20 + 1 bytes.
  constexpr std::size_t kLine = 48;
  constexpr std::size_t kChunk = 1 << 16;
  auto out = std::make_unique<char[]>(kChunk + kLine + 64);
  const auto flush = [&](char*& at) {
    WriteAll(out.get(), static_cast<std::size_t>(at - out.get()));
    at = out.get();
  };
  char* at = out.get();
  std::memcpy(at, "Initail Account:\n", 17);
  at += 17;
  for (int block = 0; block < 2; ++block) {
    for (std::int32_t i = 0; i < count; ++i) {
      at = Line(at, table[i]);
      if (static_cast<std::size_t>(at - out.get()) >= kChunk) {
        flush(at);
      }
    }
    std::memset(at, '-', 40);
    at[40] = '\n';
    at += 41;
  }
  flush(at);
  for (std::int32_t i = 0; i < count; ++i) {
    table[i].~BranchAccount();
  }
  ::operator delete(table);
  return 0;
}
