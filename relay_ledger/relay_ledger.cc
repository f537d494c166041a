#include "relay_ledger/relay_ledger.h"

#include <cstdint>
#include <string_view>

#include "ledger/account.h"
#include "ledger/report.h"
#include "ledger/trace.h"
#include "ledger/worker_slots.h"

namespace relay {
namespace {

constexpr std::string_view kName = "relay_ledger";

// Touched by one thread at a time: the main thread while no worker runs,
// the one worker between its release and the end of the wait for it.
ledger::Account sharedAccount;

std::uint32_t DepositWorker(ledger::WorkerArg amount) {
  ledger::UnguardedUpdate(sharedAccount.balance, static_cast<std::int64_t>(amount));
  return 0;
}

std::uint32_t WithdrawWorker(ledger::WorkerArg amount) {
  ledger::UnguardedUpdate(sharedAccount.balance, -static_cast<std::int64_t>(amount));
  return 0;
}

}  // namespace

int RelayLedger(ledger::Console& con) {
  using namespace ledger;
  con.program = kName;
  sharedAccount = {kAccountNumber, kOpeningBalance};
  ThreadHandle hThread[1] = {};  // the one worker, or null
  WorkerSlots slots{hThread};
  std::int64_t sn = 0;   // the transaction's number
  std::int32_t val = 0;  // the last amount read
  int status = kComplete;

  WriteOpeningLine(con.out, sharedAccount);
  while (ReadTransaction(con, val, sn, status)) {
    const TransactionKind kind = KindOf(val);
    const std::int64_t amount = AmountOf(val);
    const bool deposit = kind == TransactionKind::deposit;
    if (!StaysInRange(sharedAccount.balance, deposit ? amount : -amount)) {
      ReportProblem(con, {"transaction", sn}, kBalanceOutOfRange);
      status = kBadInput;
      break;
    }
    if (!StartWorker(slots, 0, deposit ? DepositWorker : WithdrawWorker,
                     static_cast<WorkerArg>(amount))) {
      ReportProblem(con, {"transaction", sn}, kNotStarted);
      status = kSystemFailed;
      break;
    }
    WriteTransactionLine(con.out, sn, sharedAccount.num, kind, amount, sharedAccount.balance);
    trace::Released(0, sn, val, sharedAccount.num);
    ReleaseWorker(slots, 0);
    if (!WaitAgainOnFailure(con, {"transaction", sn}, "the wait for its worker thread failed",
                            status, [&slots] { return WaitForWorker(slots, 0); })) {
      return Finish(con, status);  // no closing line can be vouched for
    }
    CloseWorker(slots, 0);
    if (status != kComplete) {
      break;
    }
  }
  WriteClosingLine(con.out, sharedAccount);
  return Finish(con, status);
}

}  // namespace relay

// The explorer's limits come from searches measured on a release build
// (bench/explore_vs_spin.py).
const ledger::Program programs::relay_ledger = {
    .name = relay::kName,
    .about =
        "Keeps the balance of account 1, opened with 10000, and hands each amount\n"
        "read from standard input to a worker thread of its own, which is announced\n"
        "by its line, released, and waited for before the next amount is read.\n",
    .input = ledger::kAmountsInput,
    .output =
        "Output: an opening line, one line per transaction with the balance before\n"
        "it, and a closing line with the final amount. A problem is reported in one\n"
        "line on standard error, after every line of standard output.\n",
    .ownStatuses = "",
    .run = relay::RelayLedger,
    .scan = ledger::ScanAmountsInRange,
    .mainReadsGuarded = false,
    .limits = {20000, ledger::kNoLimit},
};
