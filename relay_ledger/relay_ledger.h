#ifndef RELAY_LEDGER_RELAY_LEDGER_H_
#define RELAY_LEDGER_RELAY_LEDGER_H_

#include "ledger/console.h"
#include "ledger/program.h"

namespace relay {

// Runs relay_ledger on a console and returns its exit status: each amount
// applied by a worker of its own, created suspended, announced with the
// balance before it, released and waited for before the next read.
int RelayLedger(ledger::Console& con);

}  // namespace relay

namespace programs {

// The program's record (ledger/program.h): its name, its --help text,
// RelayLedger and how it reads its input.
extern const ledger::Program relay_ledger;

}  // namespace programs

#endif  // RELAY_LEDGER_RELAY_LEDGER_H_
