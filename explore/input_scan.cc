#include "explore/input_scan.h"

#include "branch_ledger/account_table.h"
#include "ledger/account.h"

namespace explore {
namespace {

using ledger::ReadInt;
using ledger::ReadStatus;

struct Recorder {
  ledger::ReadFn read;
  void* ctx;
  std::string* bytes;
};

port::IoResult RecordingRead(void* ctx, char* buf, std::size_t cap) {
  const auto* r = static_cast<const Recorder*>(ctx);
  const port::IoResult got = r->read(r->ctx, buf, cap);
  r->bytes->append(buf, got.bytes);
  return got;
}

// Counts one more transaction; false once it is past the limit.
bool Counted(ScannedInput& scanned, const Limits& limits) {
  scanned.overLimit = ++scanned.transactions > limits.transactions;
  return !scanned.overLimit;
}

// The single-account programs: amounts up to the terminating 0; direct_ledger
// and relay_ledger also stop at one whose result would leave the 64-bit range.
void ScanAmounts(ledger::Input& in, bool checkRange, const Limits& limits, ScannedInput& scanned) {
  std::int64_t balance = ledger::kOpeningBalance;
  std::int32_t val = 0;
  while (ReadInt(in, val) == ReadStatus::value && val != 0) {
    if (checkRange) {
      if (!ledger::StaysInRange(balance, val)) {
        return;
      }
      balance += val;
    }
    if (!Counted(scanned, limits)) {
      return;
    }
  }
}

// The next pair as branch_ledger reads it: true for a transaction, false at
// the pair whose amount is 0 or at the first bad one.
bool ReadPair(ledger::Input& in, std::int32_t AcCnt) {
  std::int32_t num = 0;
  std::int32_t val = 0;
  return ReadInt(in, num) == ReadStatus::value && ReadInt(in, val) == ReadStatus::value &&
         val != 0 && num >= 1 && num <= AcCnt;
}

// branch_ledger: its own loading of the table, then the pairs.
void ScanAccounts(ledger::Console& con, const Limits& limits, ScannedInput& scanned) {
  std::int32_t AcCnt = 0;
  ledger::BranchAccount* table = branch::LoadAccounts(con, AcCnt);
  if (table == nullptr) {
    return;
  }
  scanned.accounts = AcCnt;
  scanned.overLimit = scanned.accounts > limits.accounts;
  bool more = !scanned.overLimit;
  while (more) {
    more = ReadPair(con.in, AcCnt) && Counted(scanned, limits);
  }
  branch::DeleteLocks(table, AcCnt);
  branch::ReleaseTable(table);
}

}  // namespace

ScannedInput ScanInput(ledger::Console& con, const Target& target, const Limits& limits) {
  ScannedInput scanned;
  const ledger::ReadFn read = con.in.read;
  void* const ctx = con.in.ctx;
  Recorder recorder{read, ctx, &scanned.bytes};
  con.in.read = RecordingRead;
  con.in.ctx = &recorder;
  switch (target.reading) {
    case Reading::amounts:
    case Reading::amountsInRange:
      ScanAmounts(con.in, target.reading == Reading::amountsInRange, limits, scanned);
      break;
    case Reading::accounts:
      ScanAccounts(con, limits, scanned);
      break;
  }
  con.in.read = read;
  con.in.ctx = ctx;
  con.message.len = 0;  // what LoadAccounts reported: each run reports it again
  return scanned;
}

}  // namespace explore
