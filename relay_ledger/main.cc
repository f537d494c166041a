/*
 * Runs the relay_ledger record through ledger::Main, whose result becomes the exit status.
 */
#include "relay_ledger/relay_ledger.h"

int main(int argc, char** argv) { return ledger::Main(argc, argv, programs::relay_ledger); }
