#include <cstdlib>

#include "branch_ledger/branch_ledger.h"
#include "ledger/trace.h"

int main() {
  static ledger::Console con;
  ledger::BindStdStreams(con);
  if (!ledger::trace::BeginFromEnvironment(con, "branch_ledger")) {
    return 2;
  }
  const int status = branch::BranchLedger(con);
  ledger::trace::End();
  if (status == branch::kWaitFailedStatus || status == 2) {
    // After a failed wait workers may still be running: end the process
    // without running static destructors (the thread layer's among them)
    // underneath them. Everything written has been flushed.
    std::_Exit(status);
  }
  return status;
}
