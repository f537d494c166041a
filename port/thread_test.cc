#include "port/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "port/testing/fault_script.h"
#include "port/testing/gate.h"

namespace {

using port::test::Call;
using port::test::Gate;

// What a test worker does: arrive at its gate, wait until it opens, then
// record that it ran. The argument points at its Probe.
struct Probe {
  Gate gate;
  std::atomic<int> runs{0};
  std::int64_t written = 0;  // plain: the waits must order it
};

std::uint32_t HeldWorker(port::WorkerArg arg) {
  auto* probe = reinterpret_cast<Probe*>(arg);
  probe->gate.Pass();
  probe->written = 42;
  probe->runs.fetch_add(1);
  return 0;
}

port::WorkerArg ArgOf(Probe& probe) { return reinterpret_cast<port::WorkerArg>(&probe); }

// Runs wait on a thread of its own, checks that it has not returned 20 ms
// later (time for a wait that wrongly returned at once to do so), then lets
// it return with release and checks that it did.
void ExpectBlockedUntil(const std::function<void()>& wait, const std::function<void()>& release) {
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    wait();
    returned = true;
  });
  port::SleepMs(20);
  EXPECT_FALSE(returned.load());
  release();
  waiter.join();
  EXPECT_TRUE(returned.load());
}

class ThreadLayer : public ::testing::Test {
 protected:
  // From now on, the index-th call of the kind fails (counted from here).
  void FailAt(Call call, std::uint64_t index) {
    script_.reset();
    script_.emplace(std::vector<port::test::Fault>{{call, index}});
  }
  void TearDown() override { script_.reset(); }

 private:
  std::optional<port::test::FaultScript> script_;
};

TEST_F(ThreadLayer, SuspendedWorkerRunsOnlyAfterRelease) {
  Probe probe;
  probe.gate.Open();
  const port::ThreadHandle h = port::CreateSuspended(HeldWorker, ArgOf(probe));
  ASSERT_NE(h, nullptr);
  // Time for a worker that wrongly started at once to arrive.
  port::SleepMs(20);
  EXPECT_EQ(probe.gate.Arrived(), 0);
  EXPECT_EQ(probe.runs.load(), 0);

  port::Resume(h);
  ASSERT_TRUE(port::WaitOne(h));
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(probe.written, 42);
  port::CloseThread(h);
}

TEST_F(ThreadLayer, WaitOneReturnsOnlyAfterTheWorkerEnds) {
  Probe probe;
  const port::ThreadHandle h = port::CreateSuspended(HeldWorker, ArgOf(probe));
  ASSERT_NE(h, nullptr);
  port::Resume(h);
  probe.gate.AwaitArrivals(1);
  ExpectBlockedUntil([&] { EXPECT_TRUE(port::WaitOne(h)); }, [&] { probe.gate.Open(); });
  EXPECT_EQ(probe.written, 42);
  port::CloseThread(h);
}

TEST_F(ThreadLayer, ClosingAWorkerNeverReleasedDoesNotRunIt) {
  Probe probe;
  probe.gate.Open();
  const port::ThreadHandle h = port::CreateSuspended(HeldWorker, ArgOf(probe));
  ASSERT_NE(h, nullptr);
  port::CloseThread(h);
  EXPECT_EQ(probe.runs.load(), 0);
}

// Three workers, each held at its own gate.
class ThreeWorkers : public ThreadLayer {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      hs[i] = port::CreateSuspended(HeldWorker, ArgOf(probes[i]));
      ASSERT_NE(hs[i], nullptr);
      port::Resume(hs[i]);
    }
  }
  void TearDown() override {
    for (auto& p : probes) {
      p.gate.Open();
    }
    ASSERT_TRUE(port::WaitAll(hs));
    for (auto* h : hs) {
      port::CloseThread(h);
    }
    ThreadLayer::TearDown();
  }
  void EndWorker(int i) {
    probes[i].gate.Open();
    ASSERT_TRUE(port::WaitOne(hs[i]));
  }

  Probe probes[3];
  port::ThreadHandle hs[3] = {};
};

TEST_F(ThreeWorkers, WaitAnyReturnsTheOnlyEndedWorker) {
  EndWorker(2);
  EXPECT_EQ(port::WaitAny(hs), 2);
  // An ended worker stays ended: the next wait sees it again.
  EXPECT_EQ(port::WaitAny(hs), 2);
}

TEST_F(ThreeWorkers, WaitAnyReturnsTheLowestEndedIndex) {
  EndWorker(2);
  EndWorker(1);
  EXPECT_EQ(port::WaitAny(hs), 1);
  EndWorker(0);
  EXPECT_EQ(port::WaitAny(hs), 0);
}

TEST_F(ThreeWorkers, WaitAnyBlocksUntilSomeWorkerEnds) {
  std::int64_t got = -2;  // written by the waiter, read after it ended
  ExpectBlockedUntil([&] { got = port::WaitAny(hs); }, [&] { probes[1].gate.Open(); });
  EXPECT_EQ(got, 1);
  EXPECT_EQ(probes[1].written, 42);
}

TEST_F(ThreeWorkers, WaitAllReturnsOnlyWhenEveryWorkerEnded) {
  EndWorker(0);
  EndWorker(2);
  ExpectBlockedUntil([&] { EXPECT_TRUE(port::WaitAll(hs)); }, [&] { probes[1].gate.Open(); });
  for (auto& p : probes) {
    EXPECT_EQ(p.written, 42);
  }
}

TEST_F(ThreadLayer, WaitsOnEmptyOrNullSets) {
  EXPECT_EQ(port::WaitAny({}), port::kWaitFailed);
  EXPECT_TRUE(port::WaitAll({}));
  const port::ThreadHandle none[2] = {nullptr, nullptr};
  EXPECT_EQ(port::WaitAny(none), port::kWaitFailed);
  EXPECT_FALSE(port::WaitAll(none));
  EXPECT_FALSE(port::WaitOne(nullptr));
  port::CloseThread(nullptr);
}

TEST_F(ThreadLayer, SeamFailsTheChosenCreation) {
  FailAt(Call::create, 1);
  Probe probes[3];
  port::ThreadHandle hs[3];
  for (int i = 0; i < 3; ++i) {
    probes[i].gate.Open();
    hs[i] = port::CreateSuspended(HeldWorker, ArgOf(probes[i]));
  }
  EXPECT_NE(hs[0], nullptr);
  EXPECT_EQ(hs[1], nullptr);
  EXPECT_NE(hs[2], nullptr);
  for (auto* h : {hs[0], hs[2]}) {
    port::Resume(h);
    EXPECT_TRUE(port::WaitOne(h));
    port::CloseThread(h);
  }
  EXPECT_EQ(probes[1].runs.load(), 0);
}

TEST_F(ThreadLayer, SeamFailsTheChosenWait) {
  Probe probe;
  probe.gate.Open();
  const port::ThreadHandle h = port::CreateSuspended(HeldWorker, ArgOf(probe));
  ASSERT_NE(h, nullptr);
  port::Resume(h);
  const port::ThreadHandle set[1] = {h};

  FailAt(Call::wait, 0);
  EXPECT_EQ(port::WaitAny(set), port::kWaitFailed);
  FailAt(Call::wait, 0);
  EXPECT_FALSE(port::WaitAll(set));
  FailAt(Call::wait, 0);
  EXPECT_FALSE(port::WaitOne(h));
  // Only the chosen wait fails.
  EXPECT_TRUE(port::WaitOne(h));
  EXPECT_EQ(port::WaitAny(set), 0);
  port::CloseThread(h);
}

struct Counted {
  port::Lock lock;
  std::int64_t count = 0;
};

std::uint32_t CountUnderLock(port::WorkerArg arg) {
  auto* c = reinterpret_cast<Counted*>(arg);
  for (int i = 0; i < 10000; ++i) {
    c->lock.Enter();
    c->count = c->count + 1;
    c->lock.Leave();
  }
  return 0;
}

// Creates n workers that run proc(arg), releases them all, and once one
// wait has seen them all end, closes them.
void RunTogether(int n, port::WorkerProc proc, port::WorkerArg arg) {
  std::vector<port::ThreadHandle> hs;
  for (int i = 0; i < n; ++i) {
    hs.push_back(port::CreateSuspended(proc, arg));
    ASSERT_NE(hs.back(), nullptr);
  }
  for (auto* h : hs) {
    port::Resume(h);
  }
  ASSERT_TRUE(port::WaitAll(hs));
  for (auto* h : hs) {
    port::CloseThread(h);
  }
}

TEST_F(ThreadLayer, LockExcludesOtherHolders) {
  Counted counted;
  ASSERT_NO_FATAL_FAILURE(
      RunTogether(4, CountUnderLock, reinterpret_cast<port::WorkerArg>(&counted)));
  EXPECT_EQ(counted.count, 40000);
}

std::uint32_t CountRun(port::WorkerArg arg) {
  reinterpret_cast<std::atomic<int>*>(arg)->fetch_add(1);
  return 0;
}

// Many releases, each racing its worker's first wait: a start gate that
// loses one release leaves WaitAll hanging (seen with MinGW-w64 under Wine).
TEST_F(ThreadLayer, EveryReleasedWorkerStarts) {
  std::atomic<int> runs{0};
  for (int round = 0; round < 100; ++round) {
    ASSERT_NO_FATAL_FAILURE(RunTogether(8, CountRun, reinterpret_cast<port::WorkerArg>(&runs)));
  }
  EXPECT_EQ(runs.load(), 800);
}

TEST_F(ThreadLayer, SleepLastsAtLeastItsTime) {
  for (const std::int32_t ms : {0, 1, 10}) {
    const auto start = std::chrono::steady_clock::now();
    port::SleepMs(ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms));
  }
}

}  // namespace
