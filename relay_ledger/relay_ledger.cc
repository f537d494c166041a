#include "relay_ledger/relay_ledger.h"

#include <cstdint>

#include "ledger/account.h"
#include "ledger/report.h"
#include "ledger/trace.h"
#include "port/thread.h"

namespace {

constexpr char kProgram[] = "relay_ledger";

// Touched by one thread at a time: the main thread while no worker runs,
// the one worker between its release and the end of the wait for it.
ledger::Account sharedAccount;

std::uint32_t DepositWorker(port::WorkerArg amount) {
  ledger::UnguardedUpdate(sharedAccount.balance, static_cast<std::int64_t>(amount));
  return 0;
}

std::uint32_t WithdrawWorker(port::WorkerArg amount) {
  ledger::UnguardedUpdate(sharedAccount.balance, -static_cast<std::int64_t>(amount));
  return 0;
}

}  // namespace

int RelayLedger(ledger::Console& con) {
  using namespace ledger;
  sharedAccount = {kAccountNumber, kOpeningBalance};
  std::int64_t sn = 0;
  std::int32_t val = 0;
  int status = 0;

  WriteOpeningLine(con.out, sharedAccount);
  while (ReadTransaction(con, kProgram, val, sn, status)) {
    const TransactionKind kind = KindOf(val);
    const std::int64_t amount = AmountOf(val);
    const bool deposit = kind == TransactionKind::deposit;
    if (!StaysInRange(sharedAccount.balance, deposit ? amount : -amount)) {
      ReportProblem(con, kProgram, {"transaction", sn},
                    "not applied: the balance would leave the 64-bit range");
      status = 1;
      break;
    }
    const port::ThreadHandle hThread = trace::CreateSuspended(
        0, deposit ? DepositWorker : WithdrawWorker, static_cast<port::WorkerArg>(amount));
    if (hThread == nullptr) {
      ReportProblem(con, kProgram, {"transaction", sn},
                    "not applied: its worker thread could not be started");
      status = 2;
      break;
    }
    WriteTransactionLine(con.out, sn, sharedAccount.num, kind, amount, sharedAccount.balance);
    trace::Released(0, sn, val, sharedAccount.num);
    port::Resume(hThread);
    // A failed wait leaves the worker's end unknown; one more wait decides
    // whether the closing line can still be vouched for.
    if (!trace::WaitOne(hThread)) {
      ReportProblem(con, kProgram, {"transaction", sn}, "the wait for its worker thread failed");
      if (!trace::WaitOne(hThread)) {
        Flush(con.out);
        return 2;
      }
      port::CloseThread(hThread);
      status = 2;
      break;
    }
    port::CloseThread(hThread);
  }
  WriteClosingLine(con.out, sharedAccount);
  Flush(con.out);
  return status;
}
