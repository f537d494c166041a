// branch_ledger: a table of accounts, each with its own lock, and the
// transactions that name them, applied by up to five workers at once.
#ifndef BRANCH_LEDGER_BRANCH_LEDGER_H_
#define BRANCH_LEDGER_BRANCH_LEDGER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "ledger/account.h"
#include "ledger/console.h"
#include "ledger/program.h"
#include "ledger/worker_slots.h"

namespace branch {

inline constexpr std::string_view kName = "branch_ledger";
inline constexpr std::size_t kSlots = 5;

// The argument of one worker: the entry it changes and the magnitude of the
// amount. Written by the main thread before the worker is created, only read
// by the worker, rewritten only after a wait has shown the worker ended.
struct Business {
  ledger::BranchAccount* account;
  std::int64_t amount;
};

// Held updates of the entry named by a Business passed as a pointer.
std::uint32_t DepositWorker(ledger::WorkerArg arg);
std::uint32_t WithdrawWorker(ledger::WorkerArg arg);

// Reads account number and amount pairs until the pair whose amount is 0 and
// hands each other pair to a worker of its own in one of the slots, Busi[i]
// being the argument of slot i's worker. Returns, leaving the started workers
// in slots (running or ended):
//   kComplete after the terminating pair;
//   kBadInput after a bad or truncated pair, or one naming no account
//   (reported);
//   kSystemFailed when a worker could not be created (reported, its pair not
//   applied), or a read of input or write of output failed (reported once
//   the run ends);
//   kSlotWaitFailed after a failed wait for a free slot, having written its
//   result and "Error" to con.out and flushed it; the workers may then still
//   be running and using Busi and the table.
int Dispatch(ledger::Console& con, ledger::BranchAccount* table, std::int32_t AcCnt,
             std::span<Business, kSlots> Busi, ledger::WorkerSlots& slots);

// Runs branch_ledger on a console and returns its exit status.
int BranchLedger(ledger::Console& con);

// branch_ledger's scan (ledger::ScanFn): its own loading of the table, then
// the pairs up to the one whose amount is 0 or the first bad one.
void ScanAccounts(ledger::Console& con, const ledger::InputLimits& limits, ledger::InputSize& size);

}  // namespace branch

namespace programs {

// The program's record (ledger/program.h): its name, its --help text,
// BranchLedger and how it reads its input.
extern const ledger::Program branch_ledger;

}  // namespace programs

#endif  // BRANCH_LEDGER_BRANCH_LEDGER_H_
