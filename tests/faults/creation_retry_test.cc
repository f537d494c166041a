// A worker whose thread the system refuses to start for a moment (EAGAIN)
// is started by a later try, through each program on the real thread
// layer: the run is as complete as one without the refusal. Refused on
// every try, the creation fails and the program ends as for a worker that
// cannot be started. A program that starts no worker meets no refusal.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ledger/messages.h"
#include "ledger/program_list.h"
#include "ledger/testing/memory_console.h"
#include "port/retry.h"
#include "port/testing/fault_script.h"

namespace {

using ledger::test::RunProgram;
using port::test::Call;
using port::test::Fault;
using port::test::FaultScript;

// An input whose output does not depend on the schedule: one transaction
// where the main thread's lines show what workers may be changing.
std::string InputOf(const ledger::ListedProgram& p) {
  if (p.input == ledger::InputFormat::accounts) {
    return "2 1 100 2 200 1 5 2 -7 1 0";
  }
  return p.program->mainReadsGuarded ? "10 0" : "10 -20 30 0";
}

class CreationRetry : public ::testing::TestWithParam<ledger::ListedProgram> {
 protected:
  void SetUp() override {
    const FaultScript counting;
    const ledger::test::RunResult plain = RunProgram(run, input);
    ASSERT_EQ(plain.status, ledger::kComplete) << plain.err;
    workers = counting.Count(Call::create);
  }

  const std::string name{GetParam().program->name};
  int (*const run)(ledger::Console&) = GetParam().program->run;
  const std::string input = InputOf(GetParam());
  std::int64_t workers = 0;
};

TEST_P(CreationRetry, AStartRefusedAsTemporaryIsTriedAgain) {
  const ledger::test::RunResult plain = RunProgram(run, input);
  // The first try of the first worker and the first two of the last.
  FaultScript script({{Call::start, 0},
                      {Call::start, static_cast<std::uint64_t>(workers)},
                      {Call::start, static_cast<std::uint64_t>(workers) + 1}});
  const ledger::test::RunResult retried = RunProgram(run, input);
  EXPECT_EQ(retried.status, ledger::kComplete) << retried.err;
  EXPECT_EQ(retried.out, plain.out);
  EXPECT_EQ(retried.err, "");
  EXPECT_EQ(script.Count(Call::create), workers);
  EXPECT_EQ(script.Count(Call::start), workers == 0 ? 0 : workers + 3);
}

TEST_P(CreationRetry, AStartRefusedOnEveryTryIsAWorkerNotStarted) {
  std::vector<Fault> faults;
  for (int i = 0; i < port::kTransientAttempts; ++i) {
    faults.push_back({Call::start, static_cast<std::uint64_t>(i)});
  }
  FaultScript script(faults);
  const ledger::test::RunResult r = RunProgram(run, input);
  if (workers == 0) {
    EXPECT_EQ(r.status, ledger::kComplete) << r.err;
    EXPECT_EQ(script.Count(Call::start), 0);
    return;
  }
  EXPECT_EQ(r.status, ledger::kSystemFailed);
  EXPECT_EQ(r.err, name + ": transaction 1: " + std::string(ledger::kNotStarted) + "\n");
  EXPECT_EQ(script.Count(Call::create), 1);  // nothing read or started after it
  EXPECT_EQ(script.Count(Call::start), port::kTransientAttempts);
}

INSTANTIATE_TEST_SUITE_P(Programs, CreationRetry, ::testing::ValuesIn(ledger::kPrograms),
                         [](const ::testing::TestParamInfo<ledger::ListedProgram>& info) {
                           return ledger::test::TestName(info.param.program->name);
                         });

}  // namespace
