#include "direct_ledger/direct_ledger.h"

#include <cstdint>

#include "ledger/account.h"
#include "ledger/report.h"

namespace {
constexpr char kProgram[] = "direct_ledger";
}  // namespace

const ledger::Program kDirectLedger = {
    kProgram,
    "Keeps the balance of account 1, opened with 10000, and applies each amount\n"
    "read from standard input directly, on the main thread.\n"
    "\n"
    "Input: whitespace-separated decimal integers in the 32-bit range. A positive\n"
    "amount is a deposit, a negative one a withdrawal of its magnitude, and 0\n"
    "ends the input; nothing after it is read.\n"
    "\n"
    "Output: an opening line, one line per transaction with the balance after\n"
    "it, and a closing line with the final amount. A problem is reported in one\n"
    "line on standard error, after every line of standard output.\n",
    "",
    DirectLedger,
};

int DirectLedger(ledger::Console& con) {
  using namespace ledger;
  Account ac1{kAccountNumber, kOpeningBalance};
  std::int64_t sn = 0;
  std::int32_t val = 0;
  int status = kComplete;

  WriteOpeningLine(con.out, ac1);
  while (ReadTransaction(con, kProgram, val, sn, status)) {
    const TransactionKind kind = KindOf(val);
    const std::int64_t amount = AmountOf(val);
    if (!StaysInRange(ac1.balance, kind == TransactionKind::deposit ? amount : -amount)) {
      ReportProblem(con, kProgram, {"transaction", sn},
                    "not applied: the balance would leave the 64-bit range");
      status = kBadInput;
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
  return Finish(con, kProgram, status);
}
