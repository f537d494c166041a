// A program with faults injected as LEDGER_FAULTS names them, for
// end-to-end runs of the paths only a fault reaches. LEDGER_FAULTS lists
// "create:<index>" and "wait:<index>" (a creation or wait of the thread
// layer fails), and "read:<index>" and "write:<index>" (a read of stdin or
// a write of stdout fails with EIO), and "start:<index>" (a try at starting
// a worker's thread fails as temporary), separated by commas, each kind counted
// from 0 as port::test::FaultScript counts them. A list it cannot read is
// refused (exit 2), so that a mistyped fault never passes for a clean run.
// The build defines LEDGER_FAULT_PROGRAM as the program's ledger::Program
// and LEDGER_FAULT_HEADER as its header.
#include <cstdio>
#include <cstdlib>

#include "ledger/messages.h"
#include "ledger/program.h"
#include "port/testing/fault_script.h"
#include LEDGER_FAULT_HEADER

int main(int argc, char** argv) {
  const char* list = std::getenv("LEDGER_FAULTS");
  const auto faults = port::test::ParseFaults(list != nullptr ? list : "");
  if (!faults) {
    std::fprintf(stderr,
                 "LEDGER_FAULTS: not a list such as create:0,wait:1,read:2,write:3,start:4: %s\n",
                 list);
    return ledger::kSystemFailed;
  }
  const port::test::FaultScript script(*faults);
  return ledger::Main(argc, argv, LEDGER_FAULT_PROGRAM);
}
