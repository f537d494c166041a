#include "pooled_ledger/pooled_ledger.h"

#include <array>
#include <cstdint>

#include "ledger/account.h"
#include "ledger/report.h"
#include "ledger/trace.h"
#include "ledger/worker_slots.h"
#include "port/thread.h"

namespace {

constexpr char kProgram[] = "pooled_ledger";
constexpr std::size_t kSlotCount = 3;

// Process-wide, reached by the workers directly. The balance is written only
// by held updates under accountLock; the main thread never takes the lock:
// it reads the balance unlocked (a whole-value read) for transaction lines,
// and plainly only before the first worker exists or after the last ended.
port::Lock accountLock;
ledger::Account sharedAccount GUARDED_BY(accountLock);

std::uint32_t DepositWorker(port::WorkerArg amount) {
  ledger::trace::Enter(accountLock);
  ledger::HeldUpdateLocked(sharedAccount.balance, static_cast<std::int64_t>(amount));
  ledger::trace::Leave(accountLock);
  return 0;
}

std::uint32_t WithdrawWorker(port::WorkerArg amount) {
  ledger::trace::Enter(accountLock);
  ledger::HeldUpdateLocked(sharedAccount.balance, -static_cast<std::int64_t>(amount));
  ledger::trace::Leave(accountLock);
  return 0;
}

// The account where no worker can be touching it: the whole of it before the
// first worker is created or once a completed wait has shown that every one
// has ended, and its number at any time (workers change only the balance).
// The lock analysis cannot see that ordering, so it is vouched for here.
ledger::Account& QuietAccount() NO_THREAD_SAFETY_ANALYSIS { return sharedAccount; }

// The one read of the balance while workers may be inside a held update:
// the main thread never takes accountLock, so it reads the balance as one
// whole atomic value instead, exempt from the lock analysis on purpose.
std::int64_t LineBalance() NO_THREAD_SAFETY_ANALYSIS {
  return ledger::ReadBalanceUnlocked(sharedAccount.balance);
}

}  // namespace

int PooledLedger(ledger::Console& con) {
  using namespace ledger;
  QuietAccount() = {kAccountNumber, kOpeningBalance};
  std::array<port::ThreadHandle, kSlotCount> hThreads{};
  WorkerSlots slots{hThreads};
  std::int64_t sn = 0;
  std::int32_t val = 0;
  int status = 0;

  WriteOpeningLine(con.out, QuietAccount());
  while (ReadTransaction(con, kProgram, val, sn, status)) {
    const TransactionKind kind = KindOf(val);
    const std::int64_t amount = AmountOf(val);
    // Waiting for a slot can take 10 ms or more: no line is held back meanwhile.
    if (TakeSlotWaits(slots)) {
      Flush(con.out);
    }
    const std::int64_t slot = TakeSlot(slots);
    if (!IsSlot(slots, slot)) {
      ReportProblem(con, kProgram, {"transaction", sn},
                    "not applied: the wait for a free worker slot failed");
      status = 2;
      break;
    }
    if (!StartWorker(slots, slot, kind == TransactionKind::deposit ? DepositWorker : WithdrawWorker,
                     static_cast<port::WorkerArg>(amount))) {
      ReportProblem(con, kProgram, {"transaction", sn},
                    "not applied: its worker thread could not be started");
      status = 2;
      break;
    }
    // The worker exists but cannot run before its release, so the line never
    // shows its own transaction.
    WriteTransactionLine(con.out, sn, QuietAccount().num, kind, amount, LineBalance());
    trace::Released(slot, sn, val, QuietAccount().num);
    ReleaseWorker(slots, slot);
    EndPass(slots);
  }

  Flush(con.out);
  // A failed wait leaves the workers' ends unknown; one more wait decides
  // whether the closing line can still be vouched for.
  if (!WaitForStarted(slots)) {
    if (status == 0) {
      ReportProblem(con, kProgram, {"closing line"}, "the wait for the worker threads failed");
    }
    status = 2;
    if (!WaitForStarted(slots)) {
      return status;
    }
  }
  CloseSlots(slots);
  WriteClosingLine(con.out, QuietAccount());
  Flush(con.out);
  return status;
}
