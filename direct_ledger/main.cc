#include "direct_ledger/direct_ledger.h"
#include "ledger/trace.h"

int main() {
  static ledger::Console con;
  ledger::BindStdStreams(con);
  if (!ledger::trace::BeginFromEnvironment(con, "direct_ledger")) {
    return 2;
  }
  const int status = DirectLedger(con);
  ledger::trace::End();
  return status;
}
