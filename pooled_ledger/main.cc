/*
 * Runs the pooled_ledger record through ledger::Main and returns its result.
 */
#include "pooled_ledger/pooled_ledger.h"

int main(int argc, char** argv) { return ledger::Main(argc, argv, programs::pooled_ledger); }
