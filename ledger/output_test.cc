/*
 * Drives the buffered writers against an in-memory console that records the bytes received and a
 * log of writes, so both content and number of writes can be checked. A write can be made to fail
 * by its index, counted from 0.
 */
#include "ledger/output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "ledger/testing/memory_console.h"

namespace {

using ledger::test::MemoryConsole;

TEST(Output, WritesIntegersExactly) {
  MemoryConsole mc("");
  ledger::Output& out = mc.con().out;
  // INT64_MIN is the longest, at 20 characters.
  for (const std::int64_t v : {INT64_MIN, std::int64_t{-1}, std::int64_t{0}, INT64_MAX}) {
    ledger::PutInt(out, v);
    ledger::PutChar(out, ' ');
  }
  ledger::Flush(out);
  EXPECT_EQ(mc.out, "-9223372036854775808 -1 0 9223372036854775807 ");
}

TEST(Output, HoldsLinesUntilFlushedThenWritesThemAtOnce) {
  MemoryConsole mc("");
  ledger::Output& out = mc.con().out;
  ledger::Put(out, "a");
  ledger::EndLine(out);
  ledger::Put(out, "b");
  ledger::EndLine(out);
  EXPECT_EQ(mc.out, "");
  ledger::Flush(out);
  ledger::Flush(out);
  EXPECT_EQ(mc.out, "a\nb\n");
  // One write of four bytes: the second Flush found the buffer empty and wrote nothing.
  EXPECT_EQ(mc.events, "W4");
}

TEST(Output, TextLargerThanTheBufferGoesOutWhole) {
  MemoryConsole mc("");
  const std::string big(ledger::kOutputBuffer * 2 + 5, 'z');
  ledger::Put(mc.con().out, "x");
  // Too large even for an empty buffer, so the waiting x must leave first to keep the order.
  ledger::Put(mc.con().out, big);
  ledger::Flush(mc.con().out);
  EXPECT_EQ(mc.out, "x" + big);
}

// After a failed write nothing more is written, neither what was buffered
// then nor anything later, so the stream never holds lines spliced around
// a gap; the first error is kept.
TEST(Output, WritesNothingMoreAfterAFailedWrite) {
  for (const std::int64_t failing : {0, 1}) {
    SCOPED_TRACE(failing);
    MemoryConsole mc("");
    mc.failWrite = failing;
    mc.writeError = ENOSPC;
    ledger::Output& out = mc.con().out;
    ledger::Put(out, "first\n");
    ledger::Flush(out);
    ledger::Put(out, "second\n");
    ledger::Flush(out);
    // A write tried after the failure would now replace ENOSPC with EIO.
    mc.writeError = EIO;
    ledger::Put(out, "third\n");
    // Larger than the buffer, so this also tries the path that bypasses it.
    ledger::Put(out, std::string(ledger::kOutputBuffer + 1, 'z'));
    ledger::Flush(out);
    EXPECT_EQ(out.error, ENOSPC);
    EXPECT_EQ(mc.out, failing == 0 ? "" : "first\n");
    EXPECT_EQ(mc.events, failing == 0 ? "F" : "W6F");
  }
}

}  // namespace
