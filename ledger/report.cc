#include "ledger/report.h"

namespace ledger {
namespace {

void Scan(Input& in, bool checkRange, const InputLimits& limits, InputSize& size) {
  std::int64_t balance = kOpeningBalance;
  std::int32_t val = 0;
  while (ReadInt(in, val) == ReadStatus::value && val != 0) {
    if (checkRange) {
      // Tested before the addition, so that balance itself cannot overflow; the refused amount is
      // not counted.
      if (!StaysInRange(balance, val)) {
        return;
      }
      balance += val;
    }
    // The amount that passes the limit is counted too: with a limit of 3, the fourth leaves
    // transactions at 4 and overLimit set.
    if (!CountTransaction(size, limits)) {
      return;
    }
  }
}

}  // namespace

LineWatch report_internal::lineWatch = nullptr;

void SetLineWatch(LineWatch watch) { report_internal::lineWatch = watch; }

void ScanAmounts(Console& con, const InputLimits& limits, InputSize& size) {
  Scan(con.in, false, limits, size);
}

void ScanAmountsInRange(Console& con, const InputLimits& limits, InputSize& size) {
  Scan(con.in, true, limits, size);
}

void ReportBadTransaction(Console& con, std::int64_t sn, ReadStatus read, int& status) {
  ReportInputProblem(con, {"transaction", sn}, read, "the terminating 0");
  // Bad and missing input share kBadInput; only a failed stream is a system failure.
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
