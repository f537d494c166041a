/*
 * Builds input text for the programs from a generator that the caller owns and seeds.
 * RandomAmounts supplies the nonzero amounts for both kinds of input, and AppendPair writes each
 * line of a branch input. Every draw advances the shared generator, so changing the number or
 * order of draws changes all that a given seed produces afterwards.
 */
#include "ledger/testing/inputs.h"

#include <algorithm>
#include <numeric>

namespace ledger::test {

std::vector<std::int32_t> RandomAmounts(std::mt19937_64& random, std::size_t n,
                                        std::int32_t limit) {
  // Both ends are included. limit must be at least 1: with 0 every draw would be 0 and the loop
  // would not end.
  std::uniform_int_distribution<std::int32_t> amount(-limit, limit);
  std::vector<std::int32_t> vals;
  while (vals.size() < n) {
    if (const std::int32_t v = amount(random); v != 0) {
      vals.push_back(v);
    }
  }
  return vals;
}

std::string AmountsInput(const std::vector<std::int32_t>& vals, std::size_t perLine) {
  std::string input;
  for (std::size_t i = 0; i < vals.size(); ++i) {
    input += std::to_string(vals[i]);
    // With perLine 6, the amounts at i = 5, 11 and so on end their lines. perLine must not be 0.
    input += (i + 1) % perLine == 0 ? '\n' : ' ';
  }
  return input + "0\n";
}

std::string RandomBranchInput(std::mt19937_64& random, std::int32_t accounts,
                              std::size_t transactions, std::int32_t limit, std::int32_t hot) {
  std::string input = std::to_string(accounts);
  input += '\n';
  std::vector<std::int32_t> order(static_cast<std::size_t>(accounts));
  std::iota(order.begin(), order.end(), 1);
  std::shuffle(order.begin(), order.end(), random);
  // Unlike the amounts, an opening balance may be 0, so it is drawn directly and not through
  // RandomAmounts.
  std::uniform_int_distribution<std::int32_t> opening(-limit, limit);
  for (const std::int32_t num : order) {
    AppendPair(input, num, opening(random));
  }
  std::uniform_int_distribution<std::int32_t> account(1, accounts);
  const std::vector<std::int32_t> vals = RandomAmounts(random, transactions, limit);
  for (std::size_t t = 0; t < transactions; ++t) {
    // A hot transaction takes its account from t and draws nothing. hot must not exceed accounts,
    // or the pair would name an account that is not in the table.
    const std::int32_t num = hot > 0 && t % 4 == 0
                                 ? 1 + static_cast<std::int32_t>(t % static_cast<std::size_t>(hot))
                                 : account(random);
    AppendPair(input, num, vals[t]);
  }
  return input + "1 0\n";
}

// Piece by piece: g++ 12 at -O3 warns wrongly inside a chain of string
// additions.
void AppendPair(std::string& input, std::int64_t a, std::int64_t b) {
  input += std::to_string(a);
  input += ' ';
  input += std::to_string(b);
  input += '\n';
}

}  // namespace ledger::test
