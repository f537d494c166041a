// Reads a program's input from a stream as the program itself would, with
// the project's reader, and keeps every byte read: the explorer reads its
// stdin once and hands those bytes to every run. It reads no further than
// the program: to the terminating 0 (branch_ledger: the pair whose amount
// is 0), or to the first bad input, where the program stops too.
#ifndef EXPLORE_INPUT_SCAN_H_
#define EXPLORE_INPUT_SCAN_H_

#include <cstdint>
#include <string>

#include "explore/target.h"
#include "ledger/console.h"

namespace explore {

struct ScannedInput {
  // Every byte read from the stream, also those after the last one used
  // that came in the same read: a run given them reads as the program on
  // the stream would, a bad token's quoted part and what follows it alike.
  std::string bytes;
  // Transactions read (branch_ledger: pairs), up to the end of what the
  // program reads or to the first past the limit.
  std::int64_t transactions = 0;
  std::int64_t accounts = 0;  // in branch_ledger's table, once it is loaded
  // Reading stopped past a limit: at a transaction, or after a table.
  bool overLimit = false;
};

// Reads con.in as target's program reads its stdin, and stops at the first
// transaction past limits, or after a table of more accounts. Reports
// nothing: a run reports its own problems.
// A read that failed shows in con.in.error; Unread(con.in) is what was
// read and not used.
ScannedInput ScanInput(ledger::Console& con, const Target& target, const Limits& limits);

}  // namespace explore

#endif  // EXPLORE_INPUT_SCAN_H_
