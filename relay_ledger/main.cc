#include "relay_ledger/relay_ledger.h"

int main() {
  static ledger::Console con;
  ledger::BindStdStreams(con);
  return RelayLedger(con);
}
