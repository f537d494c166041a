#include "direct_ledger/direct_ledger.h"

#include <cstdint>
#include <string_view>

#include "ledger/account.h"
#include "ledger/report.h"

namespace direct {
namespace {
constexpr std::string_view kName = "direct_ledger";
}  // namespace

int DirectLedger(ledger::Console& con) {
  using namespace ledger;
  con.program = kName;
  Account ac1{kAccountNumber, kOpeningBalance};  // the one account
  std::int64_t sn = 0;                           // the transaction's number
  std::int32_t val = 0;                          // the last amount read
  int status = kComplete;

  WriteOpeningLine(con.out, ac1);
  while (ReadTransaction(con, val, sn, status)) {
    const TransactionKind kind = KindOf(val);
    // 64 bits wide, since the magnitude of -2147483648 does not fit in 32.
    const std::int64_t amount = AmountOf(val);
    // Tested before the update, with a withdrawal as a negative change, so a refused amount leaves
    // the balance untouched.
    if (!StaysInRange(ac1.balance, kind == TransactionKind::deposit ? amount : -amount)) {
      ReportProblem(con, {"transaction", sn}, kBalanceOutOfRange);
      status = kBadInput;
      // Leaves the loop rather than the function, so the closing line still shows the last good
      // balance.
      break;
    }
    if (kind == TransactionKind::deposit) {
      Deposit(&ac1, amount);
    } else {
      Withdraw(&ac1, amount);
    }
    WriteTransactionLine(con.out, sn, ac1.num, kind, amount, ac1.balance);
  }
  WriteClosingLine(con.out, ac1);
  return Finish(con, status);
}

}  // namespace direct

// The explorer's limits come from searches measured on a release build
// (bench/explore_vs_spin.py).
const ledger::Program programs::direct_ledger = {
    .name = direct::kName,
    .about =
        "Keeps the balance of account 1, opened with 10000, and applies each amount\n"
        "read from standard input directly, on the main thread.\n",
    .input = ledger::kAmountsInput,
    .output =
        "Output: an opening line, one line per transaction with the balance after\n"
        "it, and a closing line with the final amount. A problem is reported in one\n"
        "line on standard error, after every line of standard output.\n",
    .ownStatuses = "",
    .run = direct::DirectLedger,
    .scan = ledger::ScanAmountsInRange,
    .mainReadsGuarded = false,
    .limits = {1000000, ledger::kNoLimit},
    .startsWorkers = false,
};
