// Independent expectations for the tests and fuzz targets: a token reader
// that shares no code with ledger::ReadInt, and the output the programs
// must write, worked out from the input alone. Test-only (ledger_testing).
#ifndef LEDGER_TESTING_ORACLE_H_
#define LEDGER_TESTING_ORACLE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ledger::test {

// The whitespace-separated tokens of text, each with its value when it is a
// good token: an optional sign and decimal digits, within 32 bits.
struct Token {
  std::string text;
  bool good = false;
  std::int32_t value = 0;
};
std::vector<Token> Tokens(const std::string& text);

// The amounts of a single-account input up to its terminating 0 or its
// first bad token or its end; sn is the number of the value that stopped
// the reading (the 0, the bad token, or the one missing at the end).
struct Amounts {
  std::vector<std::int32_t> vals;
  bool ended = false;  // stopped by a 0
  std::int64_t sn = 0;
};
Amounts ReadAmounts(const std::string& input);

// The single-account programs' lines, each with its line end.
std::string OpeningLine();
std::string TransactionLine(std::int64_t sn, std::int32_t val, std::int64_t balance);
std::string ClosingLine(std::int64_t balance);

// direct_ledger's stdout: every amount applied, each line showing the
// balance after it, then the closing line.
std::string DirectOutput(const std::vector<std::int32_t>& vals);

// relay_ledger's stdout: `lines` transaction lines, each showing the balance
// before it, of which the first `applied` changed the balance; then the
// closing line if `closing`.
std::string RelayOutput(const std::vector<std::int32_t>& vals, std::size_t lines,
                        std::size_t applied, bool closing);

// The sum of the first n amounts.
std::int64_t Sum(const std::vector<std::int32_t>& vals, std::size_t n);

// What branch_ledger must do with an input, worked out from its tokens:
// the table, the transactions applied, and where the reading stopped.
struct BranchExpectation {
  bool tableRefused = false;                                 // nothing on stdout, status 1
  std::vector<std::int64_t> opening;                         // balance of account i + 1
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;  // num, val of each transaction
  bool ended = false;                                        // stopped by a pair whose amount is 0
};
// countLimit: a larger count is not worked out (its table may or may not
// be allocatable); refused is then left false and opening empty.
BranchExpectation ReadBranch(const std::string& input, std::int64_t countLimit);

// The line under each of branch_ledger's blocks: 40 dashes.
inline constexpr char kBranchRule[] = "----------------------------------------\n";
static_assert(sizeof kBranchRule == 40 + 2);
// The account lines and the rule line.
std::string BranchBlock(const std::vector<std::int64_t>& balances);
std::string BranchInitialBlock(const std::vector<std::int64_t>& balances);
// branch_ledger's stdout: the initial block, then the final one.
std::string BranchOutput(const std::vector<std::int64_t>& opening,
                         const std::vector<std::int64_t>& final);
// The balances after the first n transactions.
std::vector<std::int64_t> BranchBalances(const BranchExpectation& e, std::size_t n);

}  // namespace ledger::test

#endif  // LEDGER_TESTING_ORACLE_H_
