// Every program, when its output or input fails part way: it reads nothing
// more, starts no worker, waits for those started, and ends with one message
// and exit status 2. Each input is read one token (or pair) per read, so
// that the failure falls between two transactions.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "branch_ledger/branch_ledger.h"
#include "direct_ledger/direct_ledger.h"
#include "ledger/testing/memory_console.h"
#include "ledger/testing/oracle.h"
#include "pooled_ledger/pooled_ledger.h"
#include "port/streams.h"
#include "port/testing/fault_script.h"
#include "relay_ledger/relay_ledger.h"

namespace {

using direct::DirectLedger;
using pooled::PooledLedger;
using relay::RelayLedger;

using ledger::test::MemoryConsole;

struct ProgramCase {
  const char* name;
  int (*run)(ledger::Console&);
  std::string input;  // tokens of `chunk` bytes each
  std::size_t chunk;
  bool hasWorkers;
  std::size_t headReads;  // reads before the first transaction's
  // The write that fails, and the workers started before it: the third
  // write, before the third transaction's read, or branch_ledger's first,
  // its initial block, before the first transaction's.
  std::int64_t failingWrite;
  int startedBeforeIt;
};

const ProgramCase kPrograms[] = {
    {"direct_ledger", DirectLedger, "10 20 30 40 50 0  ", 3, false, 0, 2, 0},
    {"relay_ledger", RelayLedger, "10 20 30 40 50 0  ", 3, true, 0, 2, 2},
    {"pooled_ledger", PooledLedger, "10 20 30 40 50 0  ", 3, true, 0, 2, 2},
    {"branch_ledger", branch::BranchLedger, "1 1 0 1 10 1 20 1 30 1 40 1 50 1 0 ", 4, true, 2, 0,
     0},
};

// The script counts the workers started; the memory console fails the
// stream.
class StreamFailure : public ::testing::TestWithParam<ProgramCase> {
 protected:
  std::int64_t Creations() const { return script_.Count(port::test::Call::create); }

  port::test::FaultScript script_;
};

// Once a write failed, no transaction after it is read or started.
TEST_P(StreamFailure, AFailedWriteStopsReadingAndStartingWorkers) {
  const ProgramCase& c = GetParam();
  MemoryConsole mc(c.input, c.chunk);
  mc.failWrite = c.failingWrite;
  mc.writeError = EPIPE;
  EXPECT_EQ(c.run(mc.con()), ledger::kSystemFailed);
  EXPECT_EQ(mc.err, std::string(c.name) + ": cannot write standard output: " +
                        std::string(port::ErrorText(EPIPE)) + "\n");
  const std::size_t failedAt = mc.events.find('F');
  ASSERT_NE(failedAt, std::string::npos) << mc.events;
  EXPECT_EQ(mc.events.find('R', failedAt), std::string::npos) << mc.events;
  EXPECT_EQ(mc.events.find('W', failedAt), std::string::npos) << mc.events;
  if (c.hasWorkers) {
    EXPECT_EQ(Creations(), c.startedBeforeIt) << mc.events;
  }
}

// A read that fails ends the run as bad input does, but as the system's
// failure: the closing output for the transactions read, then the message.
TEST_P(StreamFailure, AFailedReadEndsTheRunWithWhatWasApplied) {
  const ProgramCase& c = GetParam();
  MemoryConsole mc(c.input, c.chunk);
  mc.failRead = static_cast<std::int64_t>(c.headReads) + 2;
  mc.readError = EIO;
  EXPECT_EQ(c.run(mc.con()), ledger::kSystemFailed);
  EXPECT_EQ(mc.err, std::string(c.name) + ": cannot read standard input: " +
                        std::string(port::ErrorText(EIO)) + "\n");
  // Two transactions of 10 and 20 applied; the output ends as a run does.
  const std::string closing = c.run == branch::BranchLedger ? ledger::test::BranchBlock({30})
                                                            : ledger::test::ClosingLine(10030);
  ASSERT_GE(mc.out.size(), closing.size());
  EXPECT_EQ(mc.out.substr(mc.out.size() - closing.size()), closing) << mc.out;
  EXPECT_EQ(mc.reads, mc.failRead + 1);
  if (c.hasWorkers) {
    EXPECT_EQ(Creations(), 2);
  }
}

// The closing output itself cannot be written: the run is not complete.
TEST_P(StreamFailure, AClosingWriteThatFailsIsNotASuccess) {
  const ProgramCase& c = GetParam();
  MemoryConsole whole(c.input, c.chunk);
  ASSERT_EQ(c.run(whole.con()), ledger::kComplete);
  const auto writes = whole.writes;
  MemoryConsole mc(c.input, c.chunk);
  mc.failWrite = writes - 1;
  mc.writeError = ENOSPC;
  EXPECT_EQ(c.run(mc.con()), ledger::kSystemFailed);
  EXPECT_EQ(mc.err, std::string(c.name) + ": cannot write standard output: " +
                        std::string(port::ErrorText(ENOSPC)) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Programs, StreamFailure, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                           std::string name = info.param.name;
                           name.erase(name.find('_'), 1);
                           return name;
                         });

}  // namespace
