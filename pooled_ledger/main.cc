#include "ledger/trace.h"
#include "pooled_ledger/pooled_ledger.h"

int main() {
  static ledger::Console con;
  ledger::BindStdStreams(con);
  if (!ledger::trace::BeginFromEnvironment(con, "pooled_ledger")) {
    return 2;
  }
  const int status = PooledLedger(con);
  ledger::trace::End();
  return status;
}
