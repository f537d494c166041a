#include "ledger/account.h"

#include <limits>

#include "ledger/trace.h"

namespace ledger {

void Deposit(Account* account, std::int64_t amount) {
  std::int64_t balance = account->balance;
  balance += amount;
  account->balance = balance;
}

void Withdraw(Account* account, std::int64_t amount) {
  std::int64_t balance = account->balance;
  balance -= amount;
  account->balance = balance;
}

bool StaysInRange(std::int64_t balance, std::int64_t delta) {
  using Limits = std::numeric_limits<std::int64_t>;
  return delta >= 0 ? balance <= Limits::max() - delta : balance >= Limits::min() - delta;
}

namespace {

UpdateWatch heldWatch = nullptr;
UpdateWatch unguardedWatch = nullptr;
UnlockedReadWatch unlockedReadWatch = nullptr;

// A held update moves a balance by at most 2^31 and takes at least 10 ms
// under the account's lock, so reaching the 64-bit limits would take over a
// year of updates of one account: the sum cannot overflow in any run.
void HeldUpdateOf(std::int32_t account, std::int64_t& balance, std::int64_t delta) {
  const std::atomic_ref<std::int64_t> shared(balance);
  // Relaxed is enough: the lock orders the updates among themselves, and the
  // unlocked reader wants a whole value, not an ordering.
  std::int64_t local = shared.load(std::memory_order_relaxed);
  local += delta;
  port::SleepMs(kHoldMs);
  shared.store(local, std::memory_order_relaxed);
  trace::Held(local - delta, local);  // what it read, what it wrote
  if (heldWatch != nullptr) [[unlikely]] {
    heldWatch({local - delta, local, account});
  }
}

}  // namespace

void UnguardedUpdate(std::int64_t& balance, std::int64_t delta) {
  std::int64_t local = balance;
  local += delta;
  balance = local;
  trace::Unguarded(local - delta, local);
  if (unguardedWatch != nullptr) [[unlikely]] {
    unguardedWatch({local - delta, local, 0});
  }
}

void SetHeldWatch(UpdateWatch watch) { heldWatch = watch; }

void SetUnguardedWatch(UpdateWatch watch) { unguardedWatch = watch; }

void SetUnlockedReadWatch(UnlockedReadWatch watch) { unlockedReadWatch = watch; }

void HeldUpdateLocked(std::int64_t& balance, std::int64_t delta) {
  HeldUpdateOf(0, balance, delta);
}

void HeldUpdate(port::Lock& lock, std::int64_t& balance, std::int64_t delta) {
  trace::Enter(lock);
  HeldUpdateLocked(balance, delta);
  trace::Leave(lock);
}

void HeldUpdate(BranchAccount& account, std::int64_t delta) {
  trace::Enter(account.lock);
  HeldUpdateOf(account.number, account.balance, delta);
  trace::Leave(account.lock);
}

std::int64_t QuietBalance(const BranchAccount& account) { return account.balance; }

std::int64_t ReadBalanceUnlocked(std::int64_t& balance) {
  const std::int64_t value = std::atomic_ref<std::int64_t>(balance).load(std::memory_order_relaxed);
  if (unlockedReadWatch != nullptr) [[unlikely]] {
    unlockedReadWatch(value);
  }
  return value;
}

}  // namespace ledger
