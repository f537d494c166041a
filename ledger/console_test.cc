#include "ledger/console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "ledger/testing/memory_console.h"
#include "port/streams.h"

namespace {

using ledger::test::MemoryConsole;

// The message leaves last, after every line of stdout that came before it,
// even though the problem was met before those lines were flushed.
TEST(Finish, WritesTheMessageAfterEveryLineOfOutput) {
  MemoryConsole mc("");
  ledger::Put(mc.con().out, "line one\n");
  ledger::ReportProblem(mc.con(), {"transaction", 1}, "refused");
  ledger::Put(mc.con().out, "closing\n");
  EXPECT_EQ(ledger::Finish(mc.con(), ledger::kBadInput), ledger::kBadInput);
  EXPECT_EQ(mc.out, "line one\nclosing\n");
  EXPECT_EQ(mc.err, "prog: transaction 1: refused\n");
  EXPECT_EQ(mc.events, "W17E29");
}

TEST(Finish, WritesNothingToStderrForACompleteRun) {
  MemoryConsole mc("");
  ledger::Put(mc.con().out, "line\n");
  EXPECT_EQ(ledger::Finish(mc.con(), ledger::kComplete), ledger::kComplete);
  EXPECT_EQ(mc.err, "");
}

// A closing line that cannot be written is a failure, not a success.
TEST(Finish, ALastWriteThatFailsMakesTheRunFail) {
  MemoryConsole mc("");
  mc.failWrite = 0;
  mc.writeError = ENOSPC;
  ledger::Put(mc.con().out, "closing\n");
  EXPECT_EQ(ledger::Finish(mc.con(), ledger::kComplete), ledger::kSystemFailed);
  EXPECT_EQ(mc.err,
            "prog: cannot write standard output: " + std::string(port::ErrorText(ENOSPC)) + "\n");
}

TEST(ReadValue, ReadsNothingOnceOutputFailed) {
  MemoryConsole mc("5 0");
  mc.con().out.error = EPIPE;
  std::int32_t val = 0;
  EXPECT_EQ(ledger::ReadValue(mc.con(), val), ledger::ReadStatus::failed);
  EXPECT_EQ(mc.reads, 0);
}

}  // namespace
