#include "branch_ledger/account_table.h"

#include <cstdlib>
#include <new>

#include "branch_ledger/branch_ledger.h"

namespace branch {
namespace {

using ledger::BranchAccount;

// Marks the entries loaded so far: a duplicate is refused before its entry
// is set a second time, and a refusal tears down exactly the entries set.
// Zeroed storage from calloc costs pages only where a bit is written.
struct LoadedSet {
  std::uint64_t* bits;
};

bool IsLoaded(const LoadedSet& loaded, std::int32_t index) {
  return (loaded.bits[index / 64] >> (index % 64) & 1) != 0;
}

void MarkLoaded(LoadedSet& loaded, std::int32_t index) {
  loaded.bits[index / 64] |= std::uint64_t{1} << (index % 64);
}

// Tears down the entries loaded before a refusal and frees the storage.
void Abandon(BranchAccount* table, LoadedSet& loaded, std::int32_t AcCnt,
             std::int32_t loadedCount) {
  for (std::int32_t i = 0; i < AcCnt && loadedCount > 0; ++i) {
    if (IsLoaded(loaded, i)) {
      table[i].~BranchAccount();
      --loadedCount;
    }
  }
  std::free(loaded.bits);
  ReleaseTable(table);
}

}  // namespace

BranchAccount* LoadAccounts(ledger::Console& con, std::int32_t& AcCnt) {
  using ledger::ReadStatus;
  const ReadStatus countRead = ledger::ReadValue(con, AcCnt);
  if (countRead != ReadStatus::value) {
    ledger::ReportInputProblem(con, {"account count"}, countRead, "the account count");
    return nullptr;
  }
  if (AcCnt < 0) {
    ledger::ReportProblem(con, {"account count"}, "a count cannot be negative");
    return nullptr;
  }
  // Raw storage: the allocation creates the array but none of its entries,
  // which are placed one by one as their records arrive. A count is at most
  // 2^31 - 1, so the size cannot overflow; what the machine cannot hold the
  // allocator refuses here instead of the table failing later.
  const auto count = static_cast<std::size_t>(AcCnt);
  auto* table =
      static_cast<BranchAccount*>(::operator new(count * sizeof(BranchAccount), std::nothrow));
  LoadedSet loaded{static_cast<std::uint64_t*>(std::calloc(count / 64 + 1, sizeof(std::uint64_t)))};
  if (table == nullptr || loaded.bits == nullptr) {
    std::free(loaded.bits);
    ReleaseTable(table);
    ledger::ReportProblem(con, {"account count"},
                          "not enough memory for a table of that many accounts");
    return nullptr;
  }

  for (std::int32_t i = 0; i < AcCnt; ++i) {
    const ledger::Subject record{"account record", static_cast<std::int64_t>(i) + 1};
    std::int32_t num = 0;
    std::int32_t balance = 0;
    ReadStatus read = ledger::ReadValue(con, num);
    const ledger::Place numAt = con.in.tokenAt;
    std::string_view expected = "its account number and balance";
    if (read == ReadStatus::value) {
      read = ledger::ReadValue(con, balance);
      expected = "its balance";
    }
    if (read != ReadStatus::value) {
      ledger::ReportInputProblem(con, record, read, expected);
      Abandon(table, loaded, AcCnt, i);
      return nullptr;
    }
    if (num < 1 || num > AcCnt) {
      ledger::ReportAccountNumber(con, record, "", num, numAt, "names no account", AcCnt);
      Abandon(table, loaded, AcCnt, i);
      return nullptr;
    }
    const std::int32_t index = num - 1;
    if (IsLoaded(loaded, index)) {
      ledger::ReportAccountNumber(con, record, "", num, numAt, "was given before", AcCnt);
      Abandon(table, loaded, AcCnt, i);
      return nullptr;
    }
    new (&table[index]) BranchAccount{{}, num, balance};
    MarkLoaded(loaded, index);
  }
  std::free(loaded.bits);
  return table;
}

void PrintAccounts(ledger::Output& out, const BranchAccount* accounts, std::int32_t AcCnt) {
  for (std::int32_t i = 0; i < AcCnt; ++i) {
    ledger::Put(out, "Number:");
    ledger::PutInt(out, accounts[i].number);
    ledger::Put(out, "\tBalance:");
    ledger::PutInt(out, ledger::QuietBalance(accounts[i]));
    ledger::EndLine(out);
  }
}

void PrintRule(ledger::Output& out) {
  for (int i = 0; i < 40; ++i) {
    ledger::PutChar(out, '-');
  }
  ledger::EndLine(out);
}

void DeleteLocks(BranchAccount* accounts, std::int32_t AcCnt) {
  for (std::int32_t i = 0; i < AcCnt; ++i) {
    accounts[i].~BranchAccount();
  }
}

void ReleaseTable(BranchAccount* accounts) { ::operator delete(accounts); }

}  // namespace branch
