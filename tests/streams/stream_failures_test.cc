// Every program, when its output or input fails part way: it reads nothing
// more, starts no worker, waits for those started, and ends with one message
// and exit status 2. Each input is read one token (or pair) per read, so
// that the failure falls between two transactions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "direct_ledger/direct_ledger.h"
#include "ledger/program_list.h"
#include "ledger/testing/memory_console.h"
#include "ledger/testing/oracle.h"
#include "port/streams.h"
#include "port/testing/fault_script.h"
#include "relay_ledger/relay_ledger.h"

namespace {

using direct::DirectLedger;
using relay::RelayLedger;

using ledger::InputFormat;
using ledger::test::MemoryConsole;

// Five transactions of 10 to 50, in either form of input.
struct FormatCase {
  std::string input;  // tokens of `chunk` bytes each
  std::size_t chunk;
  std::size_t headReads;  // reads before the first transaction's
  // The write that fails: the third, before the third transaction's read,
  // or for a table its first, the initial block, before the first
  // transaction's.
  std::int64_t failingWrite;
  std::int64_t transactionsBeforeIt;
};

FormatCase CaseOf(InputFormat input) {
  if (input == InputFormat::amounts) {
    return {"10 20 30 40 50 0  ", 3, 0, 2, 2};
  }
  return {"1 1 0 1 10 1 20 1 30 1 40 1 50 1 0 ", 4, 2, 0, 0};
}

// The script counts the workers started; the memory console fails the
// stream.
class StreamFailure : public ::testing::TestWithParam<ledger::ListedProgram> {
 protected:
  std::int64_t Creations() const { return script_.Count(port::test::Call::create); }

  // The workers that n transactions start, from a whole run: none for a
  // program that applies them on its main thread, one each for the others.
  std::int64_t WorkersOf(std::int64_t n) {
    const std::int64_t before = Creations();
    MemoryConsole mc(c.input, c.chunk);
    run(mc.con());
    return Creations() == before ? 0 : n;
  }

  const ledger::Program& program = *GetParam().program;
  const std::string name{program.name};
  int (*const run)(ledger::Console&) = program.run;
  const FormatCase c = CaseOf(GetParam().input);
  port::test::FaultScript script_;
};

// Once a write failed, no transaction after it is read or started.
TEST_P(StreamFailure, AFailedWriteStopsReadingAndStartingWorkers) {
  const std::int64_t started = WorkersOf(c.transactionsBeforeIt);
  const std::int64_t before = Creations();
  MemoryConsole mc(c.input, c.chunk);
  mc.failWrite = c.failingWrite;
  mc.writeError = EPIPE;
  EXPECT_EQ(run(mc.con()), ledger::kSystemFailed);
  EXPECT_EQ(mc.err,
            name + ": cannot write standard output: " + std::string(port::ErrorText(EPIPE)) + "\n");
  const std::size_t failedAt = mc.events.find('F');
  ASSERT_NE(failedAt, std::string::npos) << mc.events;
  EXPECT_EQ(mc.events.find('R', failedAt), std::string::npos) << mc.events;
  EXPECT_EQ(mc.events.find('W', failedAt), std::string::npos) << mc.events;
  EXPECT_EQ(Creations() - before, started) << mc.events;
}

// A read that fails ends the run as bad input does, but as the system's
// failure: the closing output for the transactions read, then the message.
TEST_P(StreamFailure, AFailedReadEndsTheRunWithWhatWasApplied) {
  const std::int64_t started = WorkersOf(2);
  const std::int64_t before = Creations();
  MemoryConsole mc(c.input, c.chunk);
  mc.failRead = static_cast<std::int64_t>(c.headReads) + 2;
  mc.readError = EIO;
  EXPECT_EQ(run(mc.con()), ledger::kSystemFailed);
  EXPECT_EQ(mc.err,
            name + ": cannot read standard input: " + std::string(port::ErrorText(EIO)) + "\n");
  // Two transactions of 10 and 20 applied; the output ends as a run does.
  const std::string closing = GetParam().input == InputFormat::accounts
                                  ? ledger::test::BranchBlock({30})
                                  : ledger::test::ClosingLine(10030);
  ASSERT_GE(mc.out.size(), closing.size());
  EXPECT_EQ(mc.out.substr(mc.out.size() - closing.size()), closing) << mc.out;
  EXPECT_EQ(mc.reads, mc.failRead + 1);
  EXPECT_EQ(Creations() - before, started);
}

// The closing output itself cannot be written: the run is not complete.
TEST_P(StreamFailure, AClosingWriteThatFailsIsNotASuccess) {
  MemoryConsole whole(c.input, c.chunk);
  ASSERT_EQ(run(whole.con()), ledger::kComplete);
  const auto writes = whole.writes;
  MemoryConsole mc(c.input, c.chunk);
  mc.failWrite = writes - 1;
  mc.writeError = ENOSPC;
  EXPECT_EQ(run(mc.con()), ledger::kSystemFailed);
  EXPECT_EQ(mc.err, name + ": cannot write standard output: " +
                        std::string(port::ErrorText(ENOSPC)) + "\n");
}

// A write that fails while the lines of one read of input fill the output
// buffer, not at the flush before a read: the transaction whose line did not
// fit is the last one read, and no worker starts after it, although the
// buffer of input still holds more tokens.
TEST(StreamFailureMidBuffer, AFailedFlushOfAFullBufferStopsReading) {
  std::string input;
  for (int i = 0; i < 40000; ++i) {
    input += "1 ";
  }
  input += "0 ";
  using Run = int (*)(ledger::Console&);
  for (const auto& [name, run] : {std::pair<const char*, Run>{"direct_ledger", DirectLedger},
                                  std::pair<const char*, Run>{"relay_ledger", RelayLedger}}) {
    SCOPED_TRACE(name);
    MemoryConsole whole(input);
    ASSERT_EQ(run(whole.con()), ledger::kComplete);
    // Write 0 is the opening line, before the first read; write 1 the full
    // buffer, with the lines that fitted in it.
    ASSERT_EQ(whole.events.substr(0, 2), "W2") << whole.events.substr(0, 40);
    const std::size_t opening = whole.out.find('\n') + 1;
    const std::size_t firstFull = whole.events.find('W', 1);
    const std::size_t fullBytes = std::stoul(whole.events.substr(firstFull + 1));
    ASSERT_GT(fullBytes, ledger::kOutputBuffer / 2);
    const auto fitted =
        std::count(whole.out.begin() + static_cast<std::ptrdiff_t>(opening),
                   whole.out.begin() + static_cast<std::ptrdiff_t>(opening + fullBytes), '\n');
    ASSERT_LT(2 * (fitted + 1), static_cast<std::ptrdiff_t>(ledger::kStreamBuffer))
        << "the buffer fills within the first read";

    const port::test::FaultScript script;
    MemoryConsole mc(input);
    mc.failWrite = 1;
    mc.writeError = ENOSPC;
    EXPECT_EQ(run(mc.con()), ledger::kSystemFailed);
    // Built piece by piece: g++ 12 warns wrongly about an addition here.
    std::string oneRead = "W";
    oneRead += std::to_string(opening);
    oneRead += "RFE";
    EXPECT_EQ(mc.events.substr(0, oneRead.size()), oneRead) << "one read, no write after";
    const auto used = static_cast<std::ptrdiff_t>(mc.readPos - ledger::Unread(mc.con().in));
    // Up to the end of the token of transaction fitted + 1, whose line did not fit.
    EXPECT_EQ(used, 2 * fitted + 1) << "tokens used after the failed write";
    if (run == RelayLedger) {
      EXPECT_LE(script.Count(port::test::Call::create), fitted + 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, StreamFailure, ::testing::ValuesIn(ledger::kPrograms),
                         [](const ::testing::TestParamInfo<ledger::ListedProgram>& info) {
                           return ledger::test::TestName(info.param.program->name);
                         });

}  // namespace
