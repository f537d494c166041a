/*
 * Runs a ledger whose accounts can change in parallel. BranchLedger loads and prints the table,
 * Dispatch hands each transaction to a worker thread, and once the started workers have ended the
 * table is printed again and torn down. A transaction travels in the Business record of its slot:
 * the main thread fills it before starting the worker, which takes the entry and the magnitude
 * from it. ScanAccounts reads the same input without starting a worker, to measure its size.
 */
#include "branch_ledger/branch_ledger.h"

#include "branch_ledger/account_table.h"
#include "ledger/report.h"
#include "ledger/trace.h"

namespace branch {
namespace {

using ledger::ReadStatus;

// Undoes the cast Dispatch makes when it passes a record's address as the worker's argument; the
// record has to outlive the worker.
const Business& BusinessOf(ledger::WorkerArg arg) {
  return *reinterpret_cast<const Business*>(arg);
}

}  // namespace

std::uint32_t DepositWorker(ledger::WorkerArg arg) {
  const Business& business = BusinessOf(arg);
  ledger::BranchAccount& account = *business.account;
  ledger::HeldUpdate(account, business.amount);
  return 0;
}

std::uint32_t WithdrawWorker(ledger::WorkerArg arg) {
  const Business& business = BusinessOf(arg);
  ledger::BranchAccount& account = *business.account;
  // The record holds a magnitude, so the sign is put back here: a transaction of -30 is stored as
  // 30 and applied as -30.
  ledger::HeldUpdate(account, -business.amount);
  return 0;
}

int Dispatch(ledger::Console& con, ledger::BranchAccount* table, std::int32_t AcCnt,
             std::span<Business, kSlots> Busi, ledger::WorkerSlots& slots) {
  for (std::int64_t sn = 1;; ++sn) {
    const ledger::Subject transaction{"transaction", sn};
    std::int32_t num = 0;
    std::int32_t val = 0;
    ReadStatus read = ledger::ReadValue(con, num);
    // Kept before the amount is read, because tokenAt moves on with the next token, while a
    // refused number is reported at its own place.
    const ledger::Place numAt = con.in.tokenAt;
    if (read == ReadStatus::value) {
      read = ledger::ReadValue(con, val);
    }
    if (read != ReadStatus::value) {
      ledger::ReportInputProblem(con, transaction, read, "the pair whose amount is 0");
      return read == ReadStatus::failed ? ledger::kSystemFailed : ledger::kBadInput;
    }
    // Tested before the number: the pair 9 0 ends the run even where there is no account 9.
    if (val == 0) {
      return ledger::kComplete;
    }
    if (num < 1 || num > AcCnt) {
      ledger::ReportAccountNumber(con, transaction, "not applied: ", num, numAt, "names no account",
                                  AcCnt);
      return ledger::kBadInput;
    }

    // Taking a slot may wait for a worker: nothing may be held back meanwhile.
    ledger::Flush(con.out);
    // Checked before a worker exists for this pair, so after a failed write the transaction is not
    // applied.
    if (ledger::OutputFailed(con)) {
      return ledger::kSystemFailed;
    }
    const std::int64_t slot = ledger::TakeSlot(slots);
    if (!ledger::IsSlot(slots, slot)) {
      // The failed wait's result goes out in front of the word with nothing between, so -1 gives
      // the line -1Error.
      ledger::PutInt(con.out, slot);
      ledger::Put(con.out, "Error");
      ledger::EndLine(con.out);
      ledger::Flush(con.out);
      return ledger::kSlotWaitFailed;
    }
    // A slot is handed out only when it has no running worker, so no thread still reads the record
    // overwritten here.
    Business& business = Busi[static_cast<std::size_t>(slot)];
    business.account = &table[num - 1];
    business.amount = ledger::AmountOf(val);
    if (!ledger::StartWorker(slots, slot, val > 0 ? DepositWorker : WithdrawWorker,
                             reinterpret_cast<ledger::WorkerArg>(&business))) {
      ledger::ReportProblem(con, transaction, ledger::kNotStarted);
      return ledger::kSystemFailed;
    }
    ledger::trace::Released(slot, sn, val, num);
    ledger::ReleaseWorker(slots, slot);
    ledger::EndPass(slots);
  }
}

int BranchLedger(ledger::Console& con) {
  con.program = kName;
  std::int32_t AcCnt = 0;  // the number of accounts, and so of table entries
  ledger::BranchAccount* table = LoadAccounts(con, AcCnt);
  if (table == nullptr) {
    // Null covers both causes, so the stream's state tells them apart; a table too large to
    // allocate ends as bad input.
    return ledger::Finish(con,
                          ledger::StreamFailed(con) ? ledger::kSystemFailed : ledger::kBadInput);
  }
  ledger::Put(con.out, "Initail Account:");
  ledger::EndLine(con.out);
  PrintAccounts(con.out, table, AcCnt);
  PrintRule(con.out);

  // After a failed wait for a free slot the run returns at once while its
  // workers may still read their records: these outlive the run for that.
  static Business Busi[kSlots];                // each slot's worker's argument
  ledger::ThreadHandle hThreads[kSlots] = {};  // each slot's worker, or null
  ledger::WorkerSlots slots{hThreads};
  int status = Dispatch(con, table, AcCnt, Busi, slots);
  // Returns with the table and its locks in place, since workers may still be using them. The
  // other statuses, bad input included, go on to the final wait, so that the transactions already
  // started show in the final block.
  if (status == ledger::kSlotWaitFailed) {
    return ledger::Finish(con, status);
  }

  // With no transaction the initial block is still buffered here, as Dispatch flushes only before
  // taking a slot.
  ledger::Flush(con.out);
  // A failed wait that succeeds when repeated still lets the final block be printed, but the run
  // then ends with kSystemFailed.
  if (!ledger::WaitAgainOnFailure(con, {"final wait"}, "the wait for the worker threads failed",
                                  status, [&slots] { return ledger::WaitForStarted(slots); })) {
    // Nothing vouches for the final block, nor for tearing down what the
    // workers may still use.
    return ledger::Finish(con, status);
  }
  PrintAccounts(con.out, table, AcCnt);
  PrintRule(con.out);
  DeleteLocks(table, AcCnt);
  ledger::CloseSlots(slots);
  ReleaseTable(table);
  return ledger::Finish(con, status);
}

namespace {

// The next pair as Dispatch reads it: true for a transaction, false at the
// pair whose amount is 0 or at the first bad one.
bool ReadPair(ledger::Input& in, std::int32_t AcCnt) {
  std::int32_t num = 0;
  std::int32_t val = 0;
  return ledger::ReadInt(in, num) == ReadStatus::value &&
         ledger::ReadInt(in, val) == ReadStatus::value && val != 0 && num >= 1 && num <= AcCnt;
}

}  // namespace

void ScanAccounts(ledger::Console& con, const ledger::InputLimits& limits,
                  ledger::InputSize& size) {
  std::int32_t AcCnt = 0;
  ledger::BranchAccount* table = LoadAccounts(con, AcCnt);
  if (table == nullptr) {
    return;
  }
  size.accounts = AcCnt;
  // Over the account limit no pair is read at all.
  size.overLimit = size.accounts > limits.accounts;
  bool more = !size.overLimit;
  while (more) {
    // The pair is judged first, so the closing pair is not counted; a false from CountTransaction
    // also ends the reading.
    more = ReadPair(con.in, AcCnt) && ledger::CountTransaction(size, limits);
  }
  DeleteLocks(table, AcCnt);
  ReleaseTable(table);
}

}  // namespace branch

// The explorer's limits come from searches measured on a release build
// (bench/explore_vs_spin.py).
const ledger::Program programs::branch_ledger = {
    .name = branch::kName,
    .about =
        "Loads a table of accounts, each with a lock of its own, then hands each\n"
        "transaction read from standard input to a worker thread of its own, up to\n"
        "five at once; each worker holds its account's lock 10 ms between reading\n"
        "and writing the balance, so workers on different accounts run in parallel.\n",
    .input =
        "Input: whitespace-separated decimal integers in the 32-bit range: the count\n"
        "of accounts; that many records of account number (1 to the count, each\n"
        "once, in any order) and opening balance; then pairs of account number and\n"
        "amount, a positive amount a deposit, a negative one a withdrawal of its\n"
        "magnitude, up to a pair whose amount is 0; nothing after it is read.\n",
    .output =
        "Output: \"Initail Account:\", the table and a rule of forty \"-\"; then, once\n"
        "every worker has ended, the table and the rule again. A problem is reported\n"
        "in one line on standard error, after every line of standard output.\n",
    .ownStatuses =
        "255 a wait for a free worker slot failed: its result and \"Error\" end the\n"
        "output.\n",
    .run = branch::BranchLedger,
    .scan = branch::ScanAccounts,
    .mainReadsGuarded = false,
    .limits = {14, 1000},
};
