#include "pooled_ledger/pooled_ledger.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "ledger/account.h"
#include "ledger/report.h"
#include "ledger/trace.h"
#include "ledger/worker_slots.h"

namespace pooled {
namespace {

constexpr std::string_view kName = "pooled_ledger";
constexpr std::size_t kSlotCount = 3;

// Process-wide, reached by the workers directly. The balance is written only
// by held updates under accountLock; the main thread never takes the lock:
// it reads the balance unlocked (a whole-value read) for transaction lines,
// and plainly only before the first worker exists or after the last ended.
ledger::Lock accountLock;
ledger::Account sharedAccount GUARDED_BY(accountLock);

std::uint32_t DepositWorker(ledger::WorkerArg amount) {
  ledger::trace::Enter(accountLock);
  ledger::HeldUpdateLocked(sharedAccount.balance, static_cast<std::int64_t>(amount));
  ledger::trace::Leave(accountLock);
  return 0;
}

std::uint32_t WithdrawWorker(ledger::WorkerArg amount) {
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
  con.program = kName;
  QuietAccount() = {kAccountNumber, kOpeningBalance};
  std::array<ThreadHandle, kSlotCount> hThreads{};  // each slot's worker, or null
  WorkerSlots slots{hThreads};
  std::int64_t sn = 0;   // the transaction's number
  std::int32_t val = 0;  // the last amount read
  int status = kComplete;

  WriteOpeningLine(con.out, QuietAccount());
  while (ReadTransaction(con, val, sn, status)) {
    const TransactionKind kind = KindOf(val);
    const std::int64_t amount = AmountOf(val);
    // Waiting for a slot can take 10 ms or more: no line is held back meanwhile.
    if (TakeSlotWaits(slots)) {
      Flush(con.out);
      if (OutputFailed(con)) {
        status = kSystemFailed;
        break;
      }
    }
    const std::int64_t slot = TakeSlot(slots);
    if (!IsSlot(slots, slot)) {
      ReportProblem(con, {"transaction", sn},
                    "not applied: the wait for a free worker slot failed");
      status = kSystemFailed;
      break;
    }
    if (!StartWorker(slots, slot, kind == TransactionKind::deposit ? DepositWorker : WithdrawWorker,
                     static_cast<WorkerArg>(amount))) {
      ReportProblem(con, {"transaction", sn}, kNotStarted);
      status = kSystemFailed;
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
  if (!WaitAgainOnFailure(con, {"closing line"}, "the wait for the worker threads failed", status,
                          [&slots] { return WaitForStarted(slots); })) {
    return Finish(con, status);  // no closing line can be vouched for
  }
  CloseSlots(slots);
  WriteClosingLine(con.out, QuietAccount());
  return Finish(con, status);
}

}  // namespace pooled

// The explorer's limits come from searches measured on a release build
// (bench/explore_vs_spin.py).
const ledger::Program programs::pooled_ledger = {
    .name = pooled::kName,
    .about =
        "Keeps the balance of account 1, opened with 10000, and hands each amount\n"
        "read from standard input to a worker thread of its own, up to three at once\n"
        "under one lock; each worker holds the lock 10 ms between reading and\n"
        "writing the balance.\n",
    .input = ledger::kAmountsInput,
    .output =
        "Output: an opening line, one line per transaction with the balance that the\n"
        "workers had written so far (so the lines may lag and vary from run to run),\n"
        "and, once every worker has ended, a closing line with the final amount. A\n"
        "problem is reported in one line on standard error, after every line of\n"
        "standard output.\n",
    .ownStatuses = "",
    .run = pooled::PooledLedger,
    .scan = ledger::ScanAmounts,
    .mainReadsGuarded = true,
    .limits = {15, ledger::kNoLimit},
};
