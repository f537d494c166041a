#ifndef DIRECT_LEDGER_DIRECT_LEDGER_H_
#define DIRECT_LEDGER_DIRECT_LEDGER_H_

#include "ledger/console.h"
#include "ledger/program.h"

namespace direct {

// Runs direct_ledger on a console and returns its exit status: each amount
// applied on the main thread, its line showing the balance after it.
int DirectLedger(ledger::Console& con);

// The program: its name, its --help text and DirectLedger.
extern const ledger::Program kProgram;

}  // namespace direct

#endif  // DIRECT_LEDGER_DIRECT_LEDGER_H_
