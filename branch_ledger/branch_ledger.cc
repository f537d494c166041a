#include "branch_ledger/branch_ledger.h"

#include "branch_ledger/account_table.h"
#include "ledger/report.h"
#include "ledger/trace.h"

namespace branch {
namespace {

using ledger::ReadStatus;

const Business& BusinessOf(port::WorkerArg arg) { return *reinterpret_cast<const Business*>(arg); }

}  // namespace

std::uint32_t DepositWorker(port::WorkerArg arg) {
  const Business& business = BusinessOf(arg);
  ledger::BranchAccount& account = *business.account;
  ledger::HeldUpdate(account, business.amount);
  return 0;
}

std::uint32_t WithdrawWorker(port::WorkerArg arg) {
  const Business& business = BusinessOf(arg);
  ledger::BranchAccount& account = *business.account;
  ledger::HeldUpdate(account, -business.amount);
  return 0;
}

int Dispatch(ledger::Console& con, ledger::BranchAccount* table, std::int32_t AcCnt,
             std::span<Business, kSlots> Busi, ledger::WorkerSlots& slots) {
  for (std::int64_t sn = 1;; ++sn) {
    const ledger::Subject transaction{"transaction", sn};
    std::int32_t num = 0;
    std::int32_t val = 0;
    ReadStatus read = ledger::ReadInt(con.in, num);
    if (read == ReadStatus::value) {
      read = ledger::ReadInt(con.in, val);
    }
    if (read != ReadStatus::value) {
      ledger::ReportInputProblem(con, kProgram, transaction, read);
      return 1;
    }
    if (val == 0) {
      return 0;
    }
    if (num < 1 || num > AcCnt) {
      ledger::ReportProblem(con, kProgram, transaction,
                            "not applied: its account number names no account");
      return 1;
    }

    // Taking a slot may wait for a worker: nothing may be held back meanwhile.
    ledger::Flush(con.out);
    const std::int64_t slot = ledger::TakeSlot(slots);
    if (!ledger::IsSlot(slots, slot)) {
      ledger::PutInt(con.out, slot);
      ledger::Put(con.out, "Error");
      ledger::EndLine(con.out);
      ledger::Flush(con.out);
      return kWaitFailedStatus;
    }
    Business& business = Busi[static_cast<std::size_t>(slot)];
    business.account = &table[num - 1];
    business.amount = ledger::AmountOf(val);
    if (!ledger::StartWorker(slots, slot, val > 0 ? DepositWorker : WithdrawWorker,
                             reinterpret_cast<port::WorkerArg>(&business))) {
      ledger::ReportProblem(con, kProgram, transaction,
                            "not applied: its worker thread could not be started");
      return 2;
    }
    ledger::trace::Released(slot, sn, val, num);
    ledger::ReleaseWorker(slots, slot);
    ledger::EndPass(slots);
  }
}

int BranchLedger(ledger::Console& con) {
  std::int32_t AcCnt = 0;
  ledger::BranchAccount* table = LoadAccounts(con, AcCnt);
  if (table == nullptr) {
    return 1;
  }
  ledger::Put(con.out, "Initail Account:");
  ledger::EndLine(con.out);
  PrintAccounts(con.out, table, AcCnt);
  PrintRule(con.out);

  // After a failed wait for a free slot the run returns at once while its
  // workers may still read their records: these outlive the run for that.
  static Business Busi[kSlots];
  port::ThreadHandle hThreads[kSlots] = {};
  ledger::WorkerSlots slots{hThreads};
  int status = Dispatch(con, table, AcCnt, Busi, slots);
  if (status == kWaitFailedStatus) {
    return status;
  }

  ledger::Flush(con.out);
  // A failed wait leaves the workers' end unknown; one more wait decides
  // whether the final block and the clean-up can still go ahead.
  if (!ledger::WaitForStarted(slots)) {
    ledger::ReportProblem(con, kProgram, {"final wait"}, "the wait for the worker threads failed");
    if (!ledger::WaitForStarted(slots)) {
      return 2;
    }
    status = 2;
  }
  PrintAccounts(con.out, table, AcCnt);
  PrintRule(con.out);
  ledger::Flush(con.out);
  DeleteLocks(table, AcCnt);
  ledger::CloseSlots(slots);
  ReleaseTable(table);
  return status;
}

}  // namespace branch
