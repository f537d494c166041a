#include "direct_ledger/direct_ledger.h"

#include <cstdint>

#include "ledger/account.h"
#include "ledger/report.h"

namespace {
constexpr char kProgram[] = "direct_ledger";
}  // namespace

int DirectLedger(ledger::Console& con) {
  using namespace ledger;
  Account ac1{kAccountNumber, kOpeningBalance};
  std::int64_t sn = 0;
  std::int32_t val = 0;
  int status = 0;

  WriteOpeningLine(con.out, ac1);
  while (ReadTransaction(con, kProgram, val, sn, status)) {
    const TransactionKind kind = KindOf(val);
    const std::int64_t amount = AmountOf(val);
    if (!StaysInRange(ac1.balance, kind == TransactionKind::deposit ? amount : -amount)) {
      ReportProblem(con, kProgram, {"transaction", sn},
                    "not applied: the balance would leave the 64-bit range");
      status = 1;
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
  Flush(con.out);
  return status;
}
