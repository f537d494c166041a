#ifndef POOLED_LEDGER_POOLED_LEDGER_H_
#define POOLED_LEDGER_POOLED_LEDGER_H_

#include "ledger/console.h"
#include "ledger/program.h"

namespace pooled {

// Runs pooled_ledger on a console and returns its exit status: each amount
// applied by a worker of its own, up to three at once in reused slots, each
// holding the account lock 10 ms between its read and its write. A line
// shows the balance as the workers have left it so far; the closing line,
// written after every worker has ended, shows them all.
int PooledLedger(ledger::Console& con);

}  // namespace pooled

namespace programs {

// The program's record (ledger/program.h): its name, its --help text,
// PooledLedger and how it reads its input.
extern const ledger::Program pooled_ledger;

}  // namespace programs

#endif  // POOLED_LEDGER_POOLED_LEDGER_H_
