/*
 * Passes the command line and direct_ledger's program record to ledger::Main, whose result becomes
 * the exit status.
 */
#include "direct_ledger/direct_ledger.h"

int main(int argc, char** argv) { return ledger::Main(argc, argv, programs::direct_ledger); }
