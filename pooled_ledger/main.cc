#include "pooled_ledger/pooled_ledger.h"

int main() {
  static ledger::Console con;
  ledger::BindStdStreams(con);
  return PooledLedger(con);
}
