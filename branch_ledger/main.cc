/*
 * Passes the command line and branch_ledger's program record to ledger::Main, whose result becomes
 * the exit status.
 */
#include "branch_ledger/branch_ledger.h"

int main(int argc, char** argv) { return ledger::Main(argc, argv, programs::branch_ledger); }
