// Reads a program's input from a stream as the program itself would (its
// record's scan, ledger/program.h), and keeps every byte read: the explorer
// reads its stdin once and hands those bytes to every run. It reads no
// further than the program: to the terminating 0 (branch_ledger: the pair
// whose amount is 0), or to the first bad input, where the program stops too.
#ifndef EXPLORE_INPUT_SCAN_H_
#define EXPLORE_INPUT_SCAN_H_

#include <string>

#include "ledger/console.h"
#include "ledger/program.h"

namespace explore {

// How much was read (transactions, accounts, past a limit), and the bytes.
struct ScannedInput : ledger::InputSize {
  // Every byte read from the stream, also those after the last one used
  // that came in the same read: a run given them reads as the program on
  // the stream would, a bad token's quoted part and what follows it alike.
  std::string bytes;
};

// Reads con.in as the program reads its stdin, and stops at the first
// transaction past limits, or after a table of more accounts. Reports
// nothing: a run reports its own problems.
// A read that failed shows in con.in.error; Unread(con.in) is what was
// read and not used.
ScannedInput ScanInput(ledger::Console& con, const ledger::Program& program,
                       const ledger::InputLimits& limits);

}  // namespace explore

#endif  // EXPLORE_INPUT_SCAN_H_
