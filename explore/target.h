// The programs the explorer runs: each one's logic, how it reads its input,
// and how large an input it can explore.
#ifndef EXPLORE_TARGET_H_
#define EXPLORE_TARGET_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "ledger/program.h"

namespace explore {

// How a program reads its input, so that the explorer reads as far as it
// does and no further.
enum class Reading {
  amounts,         // values up to the terminating 0 (pooled_ledger)
  amountsInRange,  // the same, stopping at one that would take the balance past 64 bits
  accounts,        // a count, that many account records, then pairs up to amount 0
};

// The most of an input: transactions (branch_ledger: pairs) and accounts.
struct Limits {
  std::int64_t transactions;
  std::int64_t accounts;
};

inline constexpr std::int64_t kNoLimit = INT64_MAX;

struct Target {
  const ledger::Program* program;
  Reading reading;
  // The main thread reads lock-guarded data without the lock (pooled_ledger's
  // lines): a switch must follow each of its releases at once.
  bool mainReadsGuarded;
  // The largest input explored: beyond it the states are too many to search
  // in reasonable time and memory (the measures are in target.cc).
  Limits limits;
};

std::span<const Target> Targets();

// The target of that program name, or nullptr.
const Target* FindTarget(std::string_view name);

}  // namespace explore

#endif  // EXPLORE_TARGET_H_
