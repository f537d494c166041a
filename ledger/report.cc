#include "ledger/report.h"

#include "ledger/trace.h"

namespace ledger {

TransactionKind KindOf(std::int32_t val) {
  if (val > 0) {
    return TransactionKind::deposit;
  }
  return val < 0 ? TransactionKind::withdrawal : TransactionKind::end;
}

std::int64_t AmountOf(std::int32_t val) {
  const std::int64_t wide = val;
  return wide < 0 ? -wide : wide;
}

ReadStatus ReadAmount(Input& in, std::int32_t& val, std::int64_t& sn) {
  const ReadStatus status = ReadInt(in, val);
  ++sn;
  return status;
}

bool ReadTransaction(Console& con, std::string_view program, std::int32_t& val, std::int64_t& sn,
                     int& status) {
  const ReadStatus read = OutputFailed(con) ? ReadStatus::failed : ReadAmount(con.in, val, sn);
  if (read != ReadStatus::value) {
    ReportInputProblem(con, program, {"transaction", sn}, read, "the terminating 0");
    status = read == ReadStatus::failed ? kSystemFailed : kBadInput;
    return false;
  }
  return val != 0;
}

void WriteOpeningLine(Output& out, const Account& account) {
  Put(out, " Num:");
  PutInt(out, account.num);
  Put(out, "\tOriginal value:");
  PutInt(out, account.balance);
  EndLine(out);
}

void WriteTransactionLine(Output& out, std::int64_t sn, std::int32_t num, TransactionKind kind,
                          std::int64_t amount, std::int64_t balance) {
  Put(out, "sn:");
  PutInt(out, sn);
  Put(out, "\tNum:");
  PutInt(out, num);
  Put(out, kind == TransactionKind::deposit ? "\tDeposit:" : "\tWithDraw");
  PutInt(out, amount);
  Put(out, "\tBalance:");
  PutInt(out, balance);
  EndLine(out);
  trace::Line(sn, balance);
}

void WriteClosingLine(Output& out, const Account& account) {
  Put(out, " Num:");
  PutInt(out, account.num);
  Put(out, "\tFinal amount:");
  PutInt(out, account.balance);
  EndLine(out);
}

}  // namespace ledger
