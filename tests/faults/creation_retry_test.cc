// A worker whose thread the system refuses to start for a moment (EAGAIN)
// is started by a later try, through each program on the real thread
// layer: the run is as complete as one without the refusal. Refused on
// every try, the creation fails and the program ends as for a worker that
// cannot be started.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "branch_ledger/branch_ledger.h"
#include "ledger/messages.h"
#include "ledger/testing/memory_console.h"
#include "pooled_ledger/pooled_ledger.h"
#include "port/retry.h"
#include "port/testing/fault_script.h"
#include "relay_ledger/relay_ledger.h"

namespace {

using ledger::test::RunProgram;
using port::test::Call;
using port::test::Fault;
using port::test::FaultScript;

struct ProgramCase {
  const char* name;
  int (*run)(ledger::Console&);
  std::string input;  // its outputs do not depend on the schedule
  std::int64_t workers;
};

const ProgramCase kPrograms[] = {
    {"relay_ledger", relay::RelayLedger, "10 -20 30 0", 3},
    {"pooled_ledger", pooled::PooledLedger, "10 0", 1},
    {"branch_ledger", branch::BranchLedger, "2 1 100 2 200 1 5 2 -7 1 0", 2},
};

class CreationRetry : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(CreationRetry, AStartRefusedAsTemporaryIsTriedAgain) {
  const ProgramCase& c = GetParam();
  const ledger::test::RunResult plain = RunProgram(c.run, c.input);
  ASSERT_EQ(plain.status, ledger::kComplete) << plain.err;
  // The first try of the first worker and the first two of the last.
  FaultScript script({{Call::start, 0},
                      {Call::start, static_cast<std::uint64_t>(c.workers)},
                      {Call::start, static_cast<std::uint64_t>(c.workers) + 1}});
  const ledger::test::RunResult retried = RunProgram(c.run, c.input);
  EXPECT_EQ(retried.status, ledger::kComplete) << retried.err;
  EXPECT_EQ(retried.out, plain.out);
  EXPECT_EQ(retried.err, "");
  EXPECT_EQ(script.Count(Call::create), c.workers);
  EXPECT_EQ(script.Count(Call::start), c.workers + 3);
}

TEST_P(CreationRetry, AStartRefusedOnEveryTryIsAWorkerNotStarted) {
  const ProgramCase& c = GetParam();
  std::vector<Fault> faults;
  for (int i = 0; i < port::kTransientAttempts; ++i) {
    faults.push_back({Call::start, static_cast<std::uint64_t>(i)});
  }
  FaultScript script(faults);
  const ledger::test::RunResult r = RunProgram(c.run, c.input);
  EXPECT_EQ(r.status, ledger::kSystemFailed);
  EXPECT_EQ(r.err,
            std::string(c.name) + ": transaction 1: " + std::string(ledger::kNotStarted) + "\n");
  EXPECT_EQ(script.Count(Call::create), 1);  // nothing read or started after it
  EXPECT_EQ(script.Count(Call::start), port::kTransientAttempts);
}

INSTANTIATE_TEST_SUITE_P(Programs, CreationRetry, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                           std::string name = info.param.name;
                           name.erase(name.find('_'), 1);
                           return name;
                         });

}  // namespace
