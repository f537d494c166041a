#include "ledger/report.h"

namespace ledger {

void ReportBadTransaction(Console& con, std::string_view program, std::int64_t sn, ReadStatus read,
                          int& status) {
  ReportInputProblem(con, program, {"transaction", sn}, read, "the terminating 0");
  status = read == ReadStatus::failed ? kSystemFailed : kBadInput;
}

void WriteOpeningLine(Output& out, const Account& account) {
  Put(out, " Num:");
  PutInt(out, account.num);
  Put(out, "\tOriginal value:");
  PutInt(out, account.balance);
  EndLine(out);
}

void WriteClosingLine(Output& out, const Account& account) {
  Put(out, " Num:");
  PutInt(out, account.num);
  Put(out, "\tFinal amount:");
  PutInt(out, account.balance);
  EndLine(out);
}

}  // namespace ledger
