// The console protocol of the single-account programs: the amounts read
// from input, their kinds, and the opening, transaction and closing lines.
#ifndef LEDGER_REPORT_H_
#define LEDGER_REPORT_H_

#include <cstdint>
#include <string_view>

#include "ledger/account.h"
#include "ledger/console.h"

namespace ledger {

enum class TransactionKind { deposit, withdrawal, end };

TransactionKind KindOf(std::int32_t val);

// The amount given to the update: val for a deposit, its exact magnitude
// for a withdrawal (2147483648 for the smallest 32-bit value).
std::int64_t AmountOf(std::int32_t val);

// Reads the next val and increments sn, whatever the read found, so that a
// message about bad input can name the transaction it was meant to be.
ReadStatus ReadAmount(Input& in, std::int32_t& val, std::int64_t& sn);

// The read at the head of each pass of the reading loop: reads val with
// ReadAmount and returns true when it is a transaction. Returns false at the
// terminating 0; at bad or missing input, which it reports, setting status
// to kBadInput; and once a read of input or a write of output failed, which
// it reports, setting status to kSystemFailed.
bool ReadTransaction(Console& con, std::string_view program, std::int32_t& val, std::int64_t& sn,
                     int& status);

// " Num:1\tOriginal value:10000"
void WriteOpeningLine(Output& out, const Account& account);
// "sn:1\tNum:1\tDeposit:100\tBalance:10000" or "...\tWithDraw30\t..."
void WriteTransactionLine(Output& out, std::int64_t sn, std::int32_t num, TransactionKind kind,
                          std::int64_t amount, std::int64_t balance);
// " Num:1\tFinal amount:10070"
void WriteClosingLine(Output& out, const Account& account);

}  // namespace ledger

#endif  // LEDGER_REPORT_H_
