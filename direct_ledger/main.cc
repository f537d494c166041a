#include "direct_ledger/direct_ledger.h"

int main() {
  static ledger::Console con;
  ledger::BindStdStreams(con);
  return DirectLedger(con);
}
