#include "ledger/account.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "port/thread.h"

namespace {

TEST(DirectUpdates, DepositAndWithdrawMoveTheBalanceWithoutBounds) {
  ledger::Account a{1, 10000};
  ledger::Withdraw(&a, 10005);
  EXPECT_EQ(a.balance, -5);
  ledger::Deposit(&a, 2147483648);
  ledger::Deposit(&a, 2147483647);
  EXPECT_EQ(a.balance, 4294967290);
  EXPECT_EQ(a.num, 1);
}

TEST(StaysInRange, AtTheLimitsOf64Bits) {
  EXPECT_TRUE(ledger::StaysInRange(INT64_MAX - 5, 5));
  EXPECT_FALSE(ledger::StaysInRange(INT64_MAX - 5, 6));
  EXPECT_TRUE(ledger::StaysInRange(INT64_MIN + 5, -5));
  EXPECT_FALSE(ledger::StaysInRange(INT64_MIN + 5, -6));
  EXPECT_TRUE(ledger::StaysInRange(INT64_MIN, 2147483648));
  EXPECT_TRUE(ledger::StaysInRange(0, INT64_MIN));
}

struct Shared {
  port::Lock lock;
  alignas(ledger::kBalanceAlign) std::int64_t balance = 500;
};
Shared shared;
std::int64_t pending[10];

std::uint32_t HeldWorker(port::WorkerArg i) {
  ledger::HeldUpdate(shared.lock, shared.balance, pending[i]);
  return 0;
}

// Two held updates of one account released together: neither is lost, and
// since each holds the lock 10 ms they take at least 20 ms.
TEST(HeldUpdate, UpdatesReleasedTogetherBothApply) {
  shared.balance = 500;
  pending[0] = 100;
  pending[1] = -30;
  port::ThreadHandle hs[2];
  for (port::WorkerArg i = 0; i < 2; ++i) {
    hs[i] = port::CreateSuspended(HeldWorker, i);
    ASSERT_NE(hs[i], nullptr);
  }
  const auto start = std::chrono::steady_clock::now();
  port::Resume(hs[0]);
  port::Resume(hs[1]);
  ASSERT_TRUE(port::WaitAll(hs));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_EQ(shared.balance, 570);
  for (auto* h : hs) {
    port::CloseThread(h);
  }
}

// A held update waits for its lock: while another holder keeps it, the
// balance stays as it was, and the update applies once the lock is free.
TEST(HeldUpdate, WaitsForTheLockBeforeReading) {
  shared.balance = 500;
  pending[0] = 100;
  const port::ThreadHandle h = port::CreateSuspended(HeldWorker, 0);
  ASSERT_NE(h, nullptr);
  shared.lock.Enter();
  port::Resume(h);
  port::SleepMs(20);  // time for a worker that ignored the lock to write
  EXPECT_EQ(ledger::ReadBalanceUnlocked(shared.balance), 500);
  shared.balance = 1000;  // still ours: the worker must read this value
  shared.lock.Leave();
  ASSERT_TRUE(port::WaitOne(h));
  EXPECT_EQ(shared.balance, 1100);
  port::CloseThread(h);
}

TEST(HeldUpdate, HoldsTheLockAtLeastTenMilliseconds) {
  shared.balance = 0;
  pending[0] = 1;
  const port::ThreadHandle h = port::CreateSuspended(HeldWorker, 0);
  ASSERT_NE(h, nullptr);
  const auto start = std::chrono::steady_clock::now();
  port::Resume(h);
  ASSERT_TRUE(port::WaitOne(h));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
  port::CloseThread(h);
}

// A hold is 10 ms, not a little less: ten holds of one lock, released
// together, follow one another and so take ten holds' time. (One hold timed
// from outside would also count the worker's start, and pass a hold a few
// tenths of a millisecond short.)
TEST(HeldUpdate, TenHoldsOfOneLockTakeTenTimesTheHold) {
  constexpr int kHolds = 10;
  shared.balance = 0;
  port::ThreadHandle hs[kHolds];
  for (int i = 0; i < kHolds; ++i) {
    pending[i] = 1;
    hs[i] = port::CreateSuspended(HeldWorker, static_cast<port::WorkerArg>(i));
    ASSERT_NE(hs[i], nullptr);
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto* h : hs) {
    port::Resume(h);
  }
  ASSERT_TRUE(port::WaitAll(hs));
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(kHolds * ledger::kHoldMs));
  EXPECT_EQ(shared.balance, kHolds);
  for (auto* h : hs) {
    port::CloseThread(h);
  }
}

}  // namespace
