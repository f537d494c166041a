// The account records and the three ways a balance changes: the direct
// update (main thread only), the unguarded update (one worker at a time, no
// other thread touching the account) and the held update (under a lock,
// holding it 10 ms between the read and the write).
//
// Balances and amounts are 64-bit: an amount is the magnitude of a 32-bit
// input value, so at most 2147483648, and a balance never wraps.
#ifndef LEDGER_ACCOUNT_H_
#define LEDGER_ACCOUNT_H_

#include <atomic>
#include <cstdint>

#include "port/thread.h"

namespace ledger {

// The lock of an account's balance. A program takes it only through a held
// update, or through trace::Enter and trace::Leave (ledger/trace.h).
using Lock = port::Lock;

inline constexpr std::int32_t kAccountNumber = 1;
inline constexpr std::int64_t kOpeningBalance = 10000;
inline constexpr std::int32_t kHoldMs = 10;

// The balance is aligned for std::atomic_ref: pooled_ledger's main thread
// reads it while a worker may write it.
inline constexpr std::size_t kBalanceAlign = std::atomic_ref<std::int64_t>::required_alignment;

struct Account {
  std::int32_t num;
  alignas(kBalanceAlign) std::int64_t balance;
};

struct BranchAccount {
  port::Lock lock;
  std::int32_t number;
  alignas(kBalanceAlign) std::int64_t balance GUARDED_BY(lock);
};

// Direct updates, on the main thread.
void Deposit(Account* account, std::int64_t amount);
void Withdraw(Account* account, std::int64_t amount);

// True when balance + delta is a 64-bit value. The main thread checks this
// before it applies or hands out a transaction whose result it can foresee.
bool StaysInRange(std::int64_t balance, std::int64_t delta);

// The unguarded update: balance := balance + delta, read into a local and
// written back. REQUIRES: no other thread touches the balance meanwhile.
void UnguardedUpdate(std::int64_t& balance, std::int64_t delta);

// The held update: enters lock, reads balance and adds delta in a local,
// sleeps kHoldMs with the lock held, writes the local back, leaves the lock.
// The read and the write are atomic so that ReadBalanceUnlocked never tears.
void HeldUpdate(port::Lock& lock, std::int64_t& balance, std::int64_t delta);

// The held update of a branch entry, under the entry's own lock.
void HeldUpdate(BranchAccount& account, std::int64_t delta);

// Steps 3 to 5 of the held update, for a caller that holds the balance's
// lock and names it, so that the lock analysis can check the caller.
void HeldUpdateLocked(std::int64_t& balance, std::int64_t delta);

// Seams for the explorer of schedules, which keys the states it has seen by
// the guarded data, keeps a run's virtual time in the order of cause and
// tells a run's steps in words. Each is set while no worker runs; nullptr
// removes it. The programs never set them.
//
// An update as the watches tell it: the balance read, the one written back,
// and the account: a table entry's number (BranchAccount::number), or 0 for
// the one balance of a single-account program.
struct Update {
  std::int64_t read;
  std::int64_t written;
  std::int32_t account;
};
using UpdateWatch = void (*)(const Update& update);
// Told of each held update by the writing worker, while it still holds the
// lock.
void SetHeldWatch(UpdateWatch watch);
// Told of each unguarded update by its worker, once it has written.
void SetUnguardedWatch(UpdateWatch watch);
// Told of each ReadBalanceUnlocked, on the reading thread, with the value
// it read.
using UnlockedReadWatch = void (*)(std::int64_t value);
void SetUnlockedReadWatch(UnlockedReadWatch watch);

// The balance of an entry that no worker can touch: none has been created
// yet, or a completed wait has shown that every one has ended. The lock
// analysis cannot see that ordering, so it is vouched for here.
std::int64_t QuietBalance(const BranchAccount& account) NO_THREAD_SAFETY_ANALYSIS;

// A whole-value read of a balance that held updates may be changing; it sees
// the last value some held update wrote back (or the value set before any
// worker existed).
std::int64_t ReadBalanceUnlocked(std::int64_t& balance);

}  // namespace ledger

#endif  // LEDGER_ACCOUNT_H_
