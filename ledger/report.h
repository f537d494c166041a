// The console protocol of the single-account programs: the amounts read
// from input, their kinds, and the opening, transaction and closing lines.
//
// What runs once per transaction is inline: called out of line, the calls
// cost as much as the reading, updating and formatting they wrap.
#ifndef LEDGER_REPORT_H_
#define LEDGER_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "ledger/account.h"
#include "ledger/console.h"
#include "ledger/decimal.h"
#include "ledger/program.h"
#include "ledger/trace.h"

namespace ledger {

enum class TransactionKind { deposit, withdrawal, end };

inline TransactionKind KindOf(std::int32_t val) {
  if (val > 0) {
    return TransactionKind::deposit;
  }
  return val < 0 ? TransactionKind::withdrawal : TransactionKind::end;
}

// The amount given to the update: val for a deposit, its exact magnitude
// for a withdrawal (2147483648 for the smallest 32-bit value).
inline std::int64_t AmountOf(std::int32_t val) {
  const std::int64_t wide = val;
  return wide < 0 ? -wide : wide;
}

// Reads the next val and increments sn, whatever the read found, so that a
// message about bad input can name the transaction it was meant to be.
inline ReadStatus ReadAmount(Input& in, std::int32_t& val, std::int64_t& sn) {
  const ReadStatus status = ReadInt(in, val);
  ++sn;
  return status;
}

// ReadTransaction's report of bad or missing input, or of a failed stream;
// sets status to kBadInput or kSystemFailed.
void ReportBadTransaction(Console& con, std::int64_t sn, ReadStatus read, int& status);

// The read at the head of each pass of the reading loop: reads val with
// ReadAmount and returns true when it is a transaction. Returns false at the
// terminating 0; at bad or missing input, which it reports, setting status
// to kBadInput; and once a read of input or a write of output failed, which
// it reports, setting status to kSystemFailed.
inline bool ReadTransaction(Console& con, std::int32_t& val, std::int64_t& sn, int& status) {
  const ReadStatus read = OutputFailed(con) ? ReadStatus::failed : ReadAmount(con.in, val, sn);
  if (read != ReadStatus::value) {
    ReportBadTransaction(con, sn, read, status);
    return false;
  }
  return val != 0;
}

// The "Input:" paragraph of the single-account programs' --help.
inline constexpr std::string_view kAmountsInput =
    "Input: whitespace-separated decimal integers in the 32-bit range. A positive\n"
    "amount is a deposit, a negative one a withdrawal of its magnitude, and 0\n"
    "ends the input; nothing after it is read.\n";

// The scans (ScanFn) of the single-account programs: amounts up to the
// terminating 0 or the first bad input. ScanAmountsInRange also stops at
// one whose result would take the balance past 64 bits, as a program does
// that checks each transaction before it hands it out.
void ScanAmounts(Console& con, const InputLimits& limits, InputSize& size);
void ScanAmountsInRange(Console& con, const InputLimits& limits, InputSize& size);

// " Num:1\tOriginal value:10000"
void WriteOpeningLine(Output& out, const Account& account);

// A seam for the explorer of schedules, which pairs each balance a line
// shows with the updates that made it: told each transaction line's sn and
// balance as it is written, on the writing thread. Set while no worker
// runs; nullptr removes it. The programs never set it.
using LineWatch = void (*)(std::int64_t sn, std::int64_t balance);
void SetLineWatch(LineWatch watch);

namespace report_internal {

extern LineWatch lineWatch;

// The longest transaction line: "sn:", "\tNum:", the kind's word and
// "\tBalance:", four numbers with WriteDecimal's room each, the line end.
inline constexpr std::size_t kLongestLine = 3 + 5 + 9 + 9 + 4 * kDecimalRoom + 1;

// Copies a constant piece of a line, in one step of a size known when
// compiling.
template <std::size_t n>
char* Append(char* at, const char (&text)[n]) {
  std::memcpy(at, text, n - 1);
  return at + n - 1;
}

}  // namespace report_internal

// "sn:1\tNum:1\tDeposit:100\tBalance:10000" or "...\tWithDraw30\t..."
//
// Built at a local pointer straight into the buffer after one check of room
// for the whole line: written piece by piece through Put and PutInt, each
// piece checked for room and re-read and re-stored the buffer's length.
inline void WriteTransactionLine(Output& out, std::int64_t sn, std::int32_t num,
                                 TransactionKind kind, std::int64_t amount, std::int64_t balance) {
  using report_internal::Append;
  if (sizeof out.buf - out.len < report_internal::kLongestLine) {
    Flush(out);
  }
  char* at = out.buf + out.len;
  at = Append(at, "sn:");
  at = WriteDecimal(at, sn);
  at = Append(at, "\tNum:");
  // The single-account programs' one account is 1: a digit written as it
  // is took a tenth of a long run's time in the general conversion.
  if (num >= 0 && num <= 9) {
    *at++ = static_cast<char>('0' + num);
  } else {
    at = WriteDecimal(at, num);
  }
  // Both words are nine bytes long: one copy of either.
  std::memcpy(at, kind == TransactionKind::deposit ? "\tDeposit:" : "\tWithDraw", 9);
  at = WriteDecimal(at + 9, amount);
  at = Append(at, "\tBalance:");
  at = WriteDecimal(at, balance);
  *at++ = '\n';
  out.len = static_cast<std::size_t>(at - out.buf);
  trace::Line(sn, balance);
  if (report_internal::lineWatch != nullptr) [[unlikely]] {
    report_internal::lineWatch(sn, balance);
  }
}

// " Num:1\tFinal amount:10070"
void WriteClosingLine(Output& out, const Account& account);

}  // namespace ledger

#endif  // LEDGER_REPORT_H_
