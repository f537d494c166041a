#include "ledger/worker_slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "port/testing/fault_script.h"
#include "port/testing/gate.h"

namespace ledger {
namespace {

using port::test::Call;
using port::test::Gate;

constexpr std::size_t kSlotCount = 3;
constexpr std::size_t kWorkers = 12;

// A test worker: counts itself among the running ones, waits at its gate
// until the test opens it, then ends.
struct HeldWorker {
  Gate gate;
  std::atomic<bool> done{false};
};

std::atomic<int> running{0};
std::atomic<int> mostRunning{0};

std::uint32_t HeldProc(port::WorkerArg arg) {
  auto* w = reinterpret_cast<HeldWorker*>(arg);
  const int now = running.fetch_add(1) + 1;
  int most = mostRunning.load();
  while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
  }
  w->gate.Pass();
  running.fetch_sub(1);
  w->done.store(true);
  return 0;
}

class WorkerSlotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    running = 0;
    mostRunning = 0;
    script.emplace();
  }

  void TearDown() override {
    // Whatever a failed test left held, let it end before the slots go.
    for (HeldWorker& w : workers) {
      w.gate.Open();
    }
    script.reset();
    EXPECT_TRUE(WaitForStarted(slots));
    CloseSlots(slots);
  }

  // The waits begun so far, so that a test knows where the thread driving
  // the slots stands.
  std::int64_t WaitsBegun() const { return script->Count(Call::wait); }
  bool AwaitWaitsBegun(std::int64_t n) const { return script->AwaitCount(Call::wait, n); }
  // Opens the gate as the next wait begins.
  void OpenOnNextWait(Gate& gate) {
    script->Before(Call::wait, static_cast<std::uint64_t>(WaitsBegun()), [&gate] { gate.Open(); });
  }

  // One pass of the reading loop: takes a slot and starts the next test
  // worker in it. Returns the slot taken.
  std::int64_t StartNext() {
    const std::int64_t slot = TakeSlot(slots);
    if (!IsSlot(slots, slot)) {
      ADD_FAILURE() << "TakeSlot returned " << slot;
      return slot;
    }
    HeldWorker& w = workers[started];
    EXPECT_TRUE(StartWorker(slots, slot, HeldProc, reinterpret_cast<port::WorkerArg>(&w)));
    slotOf[started++] = slot;
    ReleaseWorker(slots, slot);
    EndPass(slots);
    return slot;
  }

  std::optional<port::test::FaultScript> script;
  std::array<port::ThreadHandle, kSlotCount> hThreads{};
  WorkerSlots slots{hThreads};
  std::array<HeldWorker, kWorkers> workers;
  std::array<std::int64_t, kWorkers> slotOf{};
  std::size_t started = 0;
};

TEST_F(WorkerSlotsTest, FirstTransactionsFillTheSlotsInOrderWithoutWaiting) {
  for (std::int64_t expected = 0; expected < 3; ++expected) {
    EXPECT_FALSE(TakeSlotWaits(slots));
    EXPECT_EQ(StartNext(), expected);
  }
  // All three run at once, none has ended, and nothing was waited for.
  for (std::size_t i = 0; i < 3; ++i) {
    workers[i].gate.AwaitArrivals(1);
  }
  EXPECT_EQ(running.load(), 3);
  EXPECT_EQ(WaitsBegun(), 0);
  EXPECT_TRUE(TakeSlotWaits(slots));
}

// The final wait covers exactly the slots used: a slot left empty must not
// make it fail, and the last worker started must be waited for. The last
// worker's gate opens only as the wait begins; the others have ended before.
class FinalWaitTest : public WorkerSlotsTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(FinalWaitTest, CoversTheUsedSlotsInOneWait) {
  const std::size_t transactions = GetParam();
  for (std::size_t i = 0; i < transactions; ++i) {
    StartNext();
  }
  for (std::size_t i = 0; i + 1 < transactions; ++i) {
    workers[i].gate.Open();
    ASSERT_TRUE(port::WaitOne(hThreads[slotOf[i]]));
  }
  const std::int64_t waitsBefore = WaitsBegun();
  if (transactions > 0) {
    OpenOnNextWait(workers[transactions - 1].gate);
  }

  ASSERT_TRUE(WaitForStarted(slots));
  for (std::size_t i = 0; i < transactions; ++i) {
    EXPECT_TRUE(workers[i].done.load()) << "worker " << i << " had not ended";
  }
  EXPECT_EQ(WaitsBegun() - waitsBefore, transactions > 0 ? 1 : 0);

  CloseSlots(slots);
  for (const port::ThreadHandle h : hThreads) {
    EXPECT_EQ(h, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Transactions, FinalWaitTest, ::testing::Values(0, 1, 2, 3));

// Once every slot is used, a transaction takes the lowest-numbered slot whose
// worker has ended; a worker that ended stays ended until its slot is taken.
struct ReuseCase {
  std::vector<std::int64_t> endedSlots;  // in the order their workers end
  std::vector<std::int64_t> takes;       // slots the next transactions take
};

void PrintTo(const ReuseCase& c, std::ostream* os) {
  *os << "ended " << ::testing::PrintToString(c.endedSlots);
}

class SlotReuseTest : public WorkerSlotsTest, public ::testing::WithParamInterface<ReuseCase> {};

TEST_P(SlotReuseTest, TakesTheLowestEndedSlot) {
  const ReuseCase& c = GetParam();
  for (std::size_t i = 0; i < 3; ++i) {
    StartNext();
    workers[i].gate.AwaitArrivals(1);
  }
  // Worker i sits in slot i. Each is seen to end before the next is let go,
  // so all of them have ended before the first wait for a slot.
  for (const std::int64_t slot : c.endedSlots) {
    workers[static_cast<std::size_t>(slot)].gate.Open();
    ASSERT_TRUE(port::WaitOne(hThreads[static_cast<std::size_t>(slot)]));
  }
  for (const std::int64_t expected : c.takes) {
    EXPECT_TRUE(TakeSlotWaits(slots));
    EXPECT_EQ(StartNext(), expected);
  }
  // The workers that were not let go still run, in the slots they had.
  for (std::size_t slot = 0; slot < 3; ++slot) {
    if (std::find(c.endedSlots.begin(), c.endedSlots.end(), static_cast<std::int64_t>(slot)) ==
        c.endedSlots.end()) {
      EXPECT_FALSE(workers[slot].done.load());
    }
  }
  EXPECT_EQ(mostRunning.load(), 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, SlotReuseTest,
                         ::testing::Values(ReuseCase{{1}, {1}}, ReuseCase{{0}, {0}},
                                           ReuseCase{{2}, {2}}, ReuseCase{{2, 1}, {1, 2}},
                                           ReuseCase{{2, 0}, {0, 2}},
                                           ReuseCase{{1, 2, 0}, {0, 1, 2}}),
                         [](const ::testing::TestParamInfo<ReuseCase>& info) {
                           std::string name = "Ended";
                           for (const std::int64_t slot : info.param.endedSlots) {
                             name += std::to_string(slot);
                           }
                           return name;
                         });

// A thread drives ten transactions through the slots as a program would; the
// test lets one worker end each time the driver waits for a slot, so that
// every slot is reused, and checks that no more than three ever run.
TEST_F(WorkerSlotsTest, NeverMoreThanSlotCountWorkersRun) {
  constexpr std::size_t kTransactions = 10;
  std::thread driver([&] {
    for (std::size_t i = 0; i < kTransactions; ++i) {
      StartNext();
    }
    EXPECT_TRUE(WaitForStarted(slots));
    CloseSlots(slots);
  });

  std::vector<std::size_t> alive = {0, 1, 2};
  for (std::size_t k = 1; k + 3 <= kTransactions; ++k) {
    // The driver has started workers 0 to k+1 and begins its k-th wait for a
    // slot; it starts no other worker until one ends.
    if (!AwaitWaitsBegun(static_cast<std::int64_t>(k))) {
      ADD_FAILURE() << "the slots never waited for a worker to end";
      break;
    }
    if (k > 1) {
      alive.push_back(k + 1);
    }
    for (const std::size_t i : alive) {
      workers[i].gate.AwaitArrivals(1);
    }
    EXPECT_EQ(running.load(), 3);
    // Let a different one end each time: oldest, newest, middle...
    const std::size_t pick = alive[k % 3];
    const std::int64_t freed = slotOf[pick];
    alive.erase(std::find(alive.begin(), alive.end(), pick));
    workers[pick].gate.Open();
    // The next worker takes the slot just freed, the only one that ended.
    if (!AwaitWaitsBegun(static_cast<std::int64_t>(k) + 1)) {
      ADD_FAILURE() << "the driver stopped";
      break;
    }
    EXPECT_EQ(slotOf[k + 2], freed) << "transaction " << k + 3;
  }
  for (HeldWorker& w : workers) {
    w.gate.Open();
  }
  driver.join();
  EXPECT_EQ(started, kTransactions);
  EXPECT_EQ(mostRunning.load(), 3);
  for (std::size_t i = 0; i < kTransactions; ++i) {
    EXPECT_TRUE(workers[i].done.load());
  }
}

TEST_F(WorkerSlotsTest, FailedWaitForASlotYieldsNoSlotAndChangesNothing) {
  for (int i = 0; i < 3; ++i) {
    StartNext();
  }
  script->Add({Call::wait, 0});
  const auto before = hThreads;
  const std::int64_t slot = TakeSlot(slots);
  EXPECT_FALSE(IsSlot(slots, slot));
  EXPECT_EQ(slot, port::kWaitFailed);
  EXPECT_EQ(hThreads, before);
  // The workers still held are all covered by the final wait.
  for (HeldWorker& w : workers) {
    w.gate.Open();
  }
  ASSERT_TRUE(WaitForStarted(slots));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(workers[i].done.load());
  }
}

TEST_F(WorkerSlotsTest, FailedFinalWaitReportsFailureAndCanBeRetried) {
  StartNext();
  StartNext();
  script->Add({Call::wait, 0});
  EXPECT_FALSE(WaitForStarted(slots));
  workers[0].gate.Open();
  workers[1].gate.Open();
  ASSERT_TRUE(WaitForStarted(slots));
  EXPECT_TRUE(workers[0].done.load());
  EXPECT_TRUE(workers[1].done.load());
}

TEST_F(WorkerSlotsTest, WorkerThatCannotBeCreatedLeavesItsSlotEmpty) {
  StartNext();
  script->Add({Call::create, 1});
  const std::int64_t slot = TakeSlot(slots);
  ASSERT_EQ(slot, 1);
  EXPECT_FALSE(StartWorker(slots, slot, HeldProc, reinterpret_cast<port::WorkerArg>(&workers[1])));
  EXPECT_EQ(hThreads[1], nullptr);
  EXPECT_EQ(slots.nextSlot, 1);
  // The final wait covers the one worker started and skips the empty slot.
  OpenOnNextWait(workers[0].gate);
  ASSERT_TRUE(WaitForStarted(slots));
  EXPECT_TRUE(workers[0].done.load());
}

TEST(WorkerSlotsCountersTest, PositionStaysBoundedInALongRun) {
  std::array<port::ThreadHandle, kSlotCount> hThreads{};
  WorkerSlots slots{hThreads};
  for (int pass = 0; pass < 1'000'000; ++pass) {
    EndPass(slots);
  }
  EXPECT_TRUE(TakeSlotWaits(slots));
  EXPECT_EQ(slots.position, static_cast<std::int64_t>(kSlotCount) + 1);
}

}  // namespace
}  // namespace ledger
