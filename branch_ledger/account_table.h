// branch_ledger's account table: one contiguous array of BranchAccount,
// entry n - 1 holding account n, each entry with a lock of its own.
//
// The table is allocated as raw storage once the count is known, and an
// entry comes into being (its lock set up) only when its record is loaded,
// so a large count costs memory only for the records actually read, and a
// count the machine cannot hold is refused at the allocation.
#ifndef BRANCH_LEDGER_ACCOUNT_TABLE_H_
#define BRANCH_LEDGER_ACCOUNT_TABLE_H_

#include <cstdint>

#include "ledger/account.h"
#include "ledger/console.h"

namespace branch {

// Reads AcCnt and the AcCnt account records and returns the loaded table:
// every entry set exactly once, its lock set up. Nothing goes to con.out.
// Returns nullptr, having reported the problem, when the count is bad,
// negative or too large to allocate, a record is bad, truncated, names a
// number outside 1..AcCnt or one given before, or a read of input failed;
// nothing is left allocated then.
ledger::BranchAccount* LoadAccounts(ledger::Console& con, std::int32_t& AcCnt);

// "Number:<number>\tBalance:<balance>" for entries 0 to AcCnt - 1, in order.
// Takes no lock: call it only while no worker runs.
void PrintAccounts(ledger::Output& out, const ledger::BranchAccount* accounts, std::int32_t AcCnt);

// Forty "-", one at a time, then the line end.
void PrintRule(ledger::Output& out);

// Tears down every entry of a loaded table, and so its lock, once each.
// REQUIRES: no worker holds or will take any of the locks.
void DeleteLocks(ledger::BranchAccount* accounts, std::int32_t AcCnt);

// Releases the table's storage. REQUIRES: DeleteLocks ran on it.
void ReleaseTable(ledger::BranchAccount* accounts);

}  // namespace branch

#endif  // BRANCH_LEDGER_ACCOUNT_TABLE_H_
