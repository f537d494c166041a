#include "ledger/trace.h"
#include "relay_ledger/relay_ledger.h"

int main() {
  static ledger::Console con;
  ledger::BindStdStreams(con);
  if (!ledger::trace::BeginFromEnvironment(con, "relay_ledger")) {
    return 2;
  }
  const int status = RelayLedger(con);
  ledger::trace::End();
  return status;
}
