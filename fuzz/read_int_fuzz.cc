// ReadInt on any bytes, handed over in small reads so that tokens straddle
// refills: it never crashes, reads exactly the tokens an independent reader
// finds, gives a good token's exact value and place, never sets the value
// from a bad token, reads a bad one no further than its quote and one byte
// more, leaves unread what follows it, and a report about a bad token is one
// printable line. A program stops at a bad token; the target then starts a
// new reader after it, so that every token of the input is checked.
//
// Input: the first byte picks the read size (1 to 16 bytes), the rest is the
// text read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/require.h"
#include "ledger/console.h"
#include "ledger/testing/oracle.h"

namespace {

struct Source {
  const char* data;
  std::size_t size;
  std::size_t pos;
  std::size_t chunk;
};

port::IoResult ReadSource(void* ctx, char* buf, std::size_t cap) {
  auto* src = static_cast<Source*>(ctx);
  std::size_t n = src->size - src->pos;
  n = n < cap ? n : cap;
  n = n < src->chunk ? n : src->chunk;
  std::memcpy(buf, src->data + src->pos, n);
  src->pos += n;
  return {n, 0};
}

// Where each token starts, counted as the reader counts: lines from 1,
// columns in bytes from 1.
ledger::Place PlaceOf(const std::string& text, std::size_t offset) {
  ledger::Place at;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++at.line;
      at.column = 1;
    } else {
      ++at.column;
    }
  }
  return at;
}

// The quoted token of a message from `from` on, escapes undone, with the
// "..." that marks a cut kept.
std::string Unquoted(const std::string& err, std::size_t from) {
  std::string text;
  std::size_t i = from;
  for (; i < err.size() && err[i] != '"'; ++i) {
    if (err[i] == '\\' && i + 3 < err.size() && err[i + 1] == 'x') {
      text += static_cast<char>(std::stoi(err.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      text += err[i];
    }
  }
  if (err.compare(i, 4, "\"...") == 0) {
    text += "...";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t chunk = 1 + static_cast<std::size_t>(data[0] % 16);
  auto con = std::make_unique_for_overwrite<ledger::Console>();
  Source src{};
  std::size_t base = 0;  // where the current reader started in text
  // A fresh reader from offset `from` of text on.
  const auto startAt = [&](std::size_t from) {
    base = from;
    src = Source{text.data() + from, text.size() - from, 0, chunk};
    con->in = ledger::Input{};
    con->in.read = ReadSource;
    con->in.ctx = &src;
    con->message.len = 0;
  };
  startAt(0);

  const auto tokens = ledger::test::Tokens(text);
  std::size_t searchFrom = 0;
  for (const ledger::test::Token& t : tokens) {
    constexpr std::int32_t kUntouched = 0x5eed;
    std::int32_t val = kUntouched;
    const ledger::ReadStatus status = ledger::ReadInt(con->in, val);
    REQUIRE(status == (t.good ? ledger::ReadStatus::value : ledger::ReadStatus::bad));
    REQUIRE(t.good ? val == t.value : val == kUntouched);

    const std::size_t offset = text.find(t.text, searchFrom);
    searchFrom = offset + t.text.size();
    const ledger::Place at = PlaceOf(text.substr(base), offset - base);
    REQUIRE(con->in.tokenAt.line == at.line && con->in.tokenAt.column == at.column);
    if (t.good) {
      REQUIRE(con->in.tokenLen == t.text.size());
      continue;
    }

    // A bad token: read to its quote and whether more follows, no further
    // than the stream needed; everything after the quote is left unread.
    const std::size_t quoted =
        t.text.size() < ledger::kQuotedToken ? t.text.size() : ledger::kQuotedToken;
    REQUIRE(std::memcmp(con->in.token, t.text.data(), quoted) == 0);
    REQUIRE(con->in.tokenLen <= t.text.size());
    REQUIRE((con->in.tokenLen > ledger::kQuotedToken) == (t.text.size() > ledger::kQuotedToken));
    REQUIRE(src.pos - ledger::Unread(con->in) == offset - base + quoted);
    if (t.text.size() > ledger::kQuotedToken && con->in.tokenLen == ledger::kQuotedToken + 1) {
      REQUIRE(src.pos <= offset - base + ledger::kQuotedToken + 1 + chunk);
    }

    con->program = "fuzz";
    ledger::ReportInputProblem(*con, {"transaction", 1}, status, "the terminating 0");
    const std::string err(con->message.text, con->message.len);
    REQUIRE(err.back() == '\n' && err.find('\n') == err.size() - 1);
    for (std::size_t i = 0; i + 1 < err.size(); ++i) {
      REQUIRE(err[i] >= 0x20 && err[i] < 0x7f);
    }
    const std::string head = "fuzz: transaction 1: bad token \"";
    REQUIRE(err.rfind(head, 0) == 0);
    REQUIRE(Unquoted(err, head.size()) == t.text.substr(0, ledger::kQuotedToken) +
                                              (t.text.size() > ledger::kQuotedToken ? "..." : ""));
    startAt(searchFrom);
  }
  std::int32_t val = 0;
  REQUIRE(ledger::ReadInt(con->in, val) == ledger::ReadStatus::end);
  REQUIRE(ledger::ReadInt(con->in, val) == ledger::ReadStatus::end);
  return 0;
}
