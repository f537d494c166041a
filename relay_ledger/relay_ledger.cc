#include "relay_ledger/relay_ledger.h"

#include <cstdint>

#include "ledger/account.h"
#include "ledger/report.h"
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
  int status = kComplete;

  WriteOpeningLine(con.out, sharedAccount);
  while (ReadTransaction(con, kProgram, val, sn, status)) {
    const TransactionKind kind = KindOf(val);
    const std::int64_t amount = AmountOf(val);
    const bool deposit = kind == TransactionKind::deposit;
    if (!StaysInRange(sharedAccount.balance, deposit ? amount : -amount)) {
      ReportProblem(con, kProgram, {"transaction", sn},
                    "not applied: the balance would leave the 64-bit range");
      status = kBadInput;
      break;
    }
    const port::ThreadHandle hThread = port::CreateSuspended(
        deposit ? DepositWorker : WithdrawWorker, static_cast<port::WorkerArg>(amount));
    if (hThread == nullptr) {
      ReportProblem(con, kProgram, {"transaction", sn},
                    "not applied: its worker thread could not be started");
      status = kSystemFailed;
      break;
    }
    WriteTransactionLine(con.out, sn, sharedAccount.num, kind, amount, sharedAccount.balance);
    port::Resume(hThread);
    // A failed wait leaves the worker's end unknown; one more wait decides
    // whether the closing line can still be vouched for.
    if (!port::WaitOne(hThread)) {
      ReportProblem(con, kProgram, {"transaction", sn}, "the wait for its worker thread failed");
      status = kSystemFailed;
      if (!port::WaitOne(hThread)) {
        return Finish(con, kProgram, status);
      }
      port::CloseThread(hThread);
      break;
    }
    port::CloseThread(hThread);
  }
  WriteClosingLine(con.out, sharedAccount);
  return Finish(con, kProgram, status);
}

const ledger::Program kRelayLedger = {
    kProgram,
    "Keeps the balance of account 1, opened with 10000, and hands each amount\n"
    "read from standard input to a worker thread of its own, which is announced\n"
    "by its line, released, and waited for before the next amount is read.\n"
    "\n"
    "Input: whitespace-separated decimal integers in the 32-bit range. A positive\n"
    "amount is a deposit, a negative one a withdrawal of its magnitude, and 0\n"
    "ends the input; nothing after it is read.\n"
    "\n"
    "Output: an opening line, one line per transaction with the balance before\n"
    "it, and a closing line with the final amount. A problem is reported in one\n"
    "line on standard error, after every line of standard output.\n",
    "",
    RelayLedger,
};
