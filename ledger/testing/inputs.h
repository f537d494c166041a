// Random inputs for the tests that run the programs on many transactions,
// drawn from a generator that the test seeds, so that a failure can be run
// again. Test-only (ledger_testing).
#ifndef LEDGER_TESTING_INPUTS_H_
#define LEDGER_TESTING_INPUTS_H_

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ledger::test {

// n amounts in [-limit, limit], none 0 (a 0 would end a single-account
// input early: it is drawn again).
std::vector<std::int32_t> RandomAmounts(std::mt19937_64& random, std::size_t n, std::int32_t limit);

// A single-account input: the amounts, perLine to a line, then the
// terminating 0.
std::string AmountsInput(const std::vector<std::int32_t>& vals, std::size_t perLine);

// A branch_ledger input: the count; each account once, in a random order,
// with an opening balance in [-limit, limit]; `transactions` pairs on random
// accounts with amounts as RandomAmounts draws them; the terminating pair.
// With hot > 0, every fourth transaction goes to one of accounts 1..hot in
// turn, so that some wait for an account's lock.
std::string RandomBranchInput(std::mt19937_64& random, std::int32_t accounts,
                              std::size_t transactions, std::int32_t limit, std::int32_t hot = 0);

// Appends one "<a> <b>" line of input.
void AppendPair(std::string& input, std::int64_t a, std::int64_t b);

}  // namespace ledger::test

#endif  // LEDGER_TESTING_INPUTS_H_
