#ifndef DIRECT_LEDGER_DIRECT_LEDGER_H_
#define DIRECT_LEDGER_DIRECT_LEDGER_H_

#include "ledger/console.h"
#include "ledger/program.h"

namespace direct {

// Runs direct_ledger on a console and returns its exit status: each amount
// applied on the main thread, its line showing the balance after it.
int DirectLedger(ledger::Console& con);

}  // namespace direct

namespace programs {

// The program's record (ledger/program.h): its name, its --help text,
// DirectLedger and how it reads its input.
extern const ledger::Program direct_ledger;

}  // namespace programs

#endif  // DIRECT_LEDGER_DIRECT_LEDGER_H_
