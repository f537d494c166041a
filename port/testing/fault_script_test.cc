/*
 * Checks the script against the thread layer and the stream functions, then the list parser by a
 * table. The FaultScript tests build a script, make port calls and compare the counts or a log.
 * Each script is a local, so its hooks are gone before the next one claims them. CreateAndRun
 * supplies one creation and, if that succeeds, one wait.
 */
#include "port/testing/fault_script.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "port/streams.h"
#include "port/testing/gate.h"
#include "port/thread.h"

namespace port::test {

// Stands in port::test so that argument-dependent lookup finds it when std::vector compares its
// elements.
bool operator==(const Fault& a, const Fault& b) {
  return a.call == b.call && a.index == b.index && a.stream.error == b.stream.error &&
         a.stream.limit == b.stream.limit;
}

}  // namespace port::test

namespace {

using port::test::Call;
using port::test::Fault;
using port::test::FaultScript;
using port::test::Gate;
using port::test::kEvery;

std::uint32_t Nothing(port::WorkerArg) { return 0; }

// Creates a worker, runs it to its end and closes it; false if it could
// not be created.
bool CreateAndRun() {
  const port::ThreadHandle h = port::CreateSuspended(Nothing, 0);
  if (h == nullptr) {
    return false;
  }
  port::Resume(h);
  EXPECT_TRUE(port::WaitOne(h));
  port::CloseThread(h);
  return true;
}

TEST(FaultScript, FailsTheChosenCallsAndCountsEveryOne) {
  // Indexes start at 0, so the second creation and the first wait fail.
  FaultScript script({{Call::create, 1}, {Call::wait, 0}});
  const port::ThreadHandle h = port::CreateSuspended(Nothing, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(port::CreateSuspended(Nothing, 0), nullptr);
  port::Resume(h);
  // A failed wait leaves the worker's state unknown, so a second one must succeed before
  // CloseThread may be called.
  EXPECT_FALSE(port::WaitOne(h));
  EXPECT_TRUE(port::WaitOne(h));
  port::CloseThread(h);
  EXPECT_TRUE(CreateAndRun());
  // Failed calls count as well: two creations and two waits above, and one of each in
  // CreateAndRun.
  EXPECT_EQ(script.Count(Call::create), 3);
  EXPECT_EQ(script.Count(Call::wait), 3);
  EXPECT_EQ(script.Injected(), 2);
}

TEST(FaultScript, CountsStartWithTheScript) {
  {
    // Makes one creation under a script of its own. If that count carried over, the creation below
    // would have index 1 and would not fail.
    const FaultScript before;
    EXPECT_TRUE(CreateAndRun());
  }
  FaultScript script({{Call::create, 0}});
  EXPECT_FALSE(CreateAndRun());
  EXPECT_EQ(script.Count(Call::create), 1);
}

TEST(FaultScript, EveryFailsEachCallOfItsKind) {
  FaultScript script({{Call::create, kEvery}});
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(CreateAndRun());
  }
  EXPECT_EQ(script.Injected(), 3);
}

// A fault on a stream makes the call fail without being made: nothing is
// read from the test's stdin or written to its stdout.
TEST(FaultScript, FailsStreamCallsWithTheChosenError) {
  // The read takes the default error, EIO; the write names its own.
  FaultScript script({{Call::read, 0}, {Call::write, 0, {ENOSPC}}});
  char buf[4];
  EXPECT_EQ(port::ReadStdin(buf, sizeof buf).error, EIO);
  const port::IoResult w = port::WriteAll(port::Stream::out, "x", 1);
  EXPECT_EQ(w.error, ENOSPC);
  EXPECT_EQ(w.bytes, 0U);
  // Neither error is one that the stream functions retry, so each makes a single call.
  EXPECT_EQ(script.Count(Call::read), 1);
  EXPECT_EQ(script.Count(Call::write), 1);
}

TEST(FaultScript, ActionsRunBeforeTheirCallInOrder) {
  FaultScript script;
  std::vector<std::string> log;
  script.Before(Call::create, 1, [&] { log.push_back("before create 1"); });
  script.Before(Call::wait, kEvery, [&] {
    // The wait is counted before its action runs, so Count minus 1 is its index. Calling Count
    // here also needs the script's lock to be free, or the thread would block on itself.
    log.push_back("before wait " + std::to_string(script.Count(Call::wait) - 1));
  });
  EXPECT_TRUE(CreateAndRun());
  EXPECT_TRUE(CreateAndRun());
  // Creation 0 has no action, so the log begins with its wait.
  EXPECT_EQ(log, (std::vector<std::string>{"before wait 0", "before create 1", "before wait 1"}));
}

// An action may hold the calling thread at a gate: the call waits there,
// and the counts say how far that thread had come.
TEST(FaultScript, AnActionCanHoldTheThreadAtAGate) {
  FaultScript script;
  Gate atWait;
  script.Before(Call::wait, 0, [&] { atWait.Pass(); });
  std::thread driver([] { EXPECT_TRUE(CreateAndRun()); });
  ASSERT_TRUE(script.AwaitCount(Call::wait, 1));
  // The count rises before the action runs, so AwaitCount alone does not show that the thread has
  // reached the gate.
  atWait.AwaitArrivals(1);
  // The driver is held ahead of its only wait, so its one creation is already counted.
  EXPECT_EQ(script.Count(Call::create), 1);
  atWait.Open();
  driver.join();
  EXPECT_EQ(script.Count(Call::wait), 1);
}

struct ListCase {
  const char* text;
  std::optional<std::vector<Fault>> faults;
};

TEST(ParseFaults, ReadsWholeListsOnly) {
  using Faults = std::vector<Fault>;
  // The index 18446744073709551614 is one below kEvery and still names a single call;
  // 18446744073709551616 no longer fits 64 bits.
  const ListCase cases[] = {
      {"", Faults{}},
      {"create:2", Faults{{Call::create, 2}}},
      {"wait:0,wait:1", Faults{{Call::wait, 0}, {Call::wait, 1}}},
      {"start:0,start:1", Faults{{Call::start, 0}, {Call::start, 1}}},
      {"read:3,write:18446744073709551614", Faults{{Call::read, 3}, {Call::write, UINT64_MAX - 1}}},
      {"create", std::nullopt},
      {"create:", std::nullopt},
      {"create:2x", std::nullopt},
      {"create:-1", std::nullopt},
      {"create:18446744073709551616", std::nullopt},
      {"wait:0,", std::nullopt},
      {",wait:0", std::nullopt},
      {"sleep:1", std::nullopt},
      {"wait:0 ,read:1", std::nullopt},
  };
  for (const ListCase& c : cases) {
    // Names the failing row, since all rows share one EXPECT_EQ.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(port::test::ParseFaults(c.text), c.faults);
  }
}

}  // namespace
