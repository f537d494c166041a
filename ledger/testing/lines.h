// The programs' output read back, for tests that cannot know it to the
// byte (pooled_ledger's balances depend on the order its workers ran in):
// the lines, the numbers on them, and what a line may miss. Test-only
// (ledger_testing).
#ifndef LEDGER_TESTING_LINES_H_
#define LEDGER_TESTING_LINES_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ledger::test {

// Output lines, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// The number after the last ':' of a line.
std::int64_t LastNumber(const std::string& line);

// A single-account program's transaction line.
struct TxLine {
  std::int64_t sn = 0;
  std::int64_t delta = 0;  // + for a deposit, - for a withdrawal
  std::int64_t balance = 0;
};

// A single-account program's stdout: well formed when it is the opening
// line, transaction lines and at most one closing line, last, each exactly
// as the programs write them.
struct ParsedRun {
  bool wellFormed = false;
  std::vector<TxLine> tx;
  bool closed = false;
  std::int64_t closing = 0;
};
ParsedRun ParseRun(const std::string& out);

// Whether gap is 0, one of the amounts, or the sum of two of them (at two
// places): what a pooled_ledger line may miss of the amounts before it,
// the workers in the two other slots having perhaps not written yet.
bool SumOfAtMostTwo(std::int64_t gap, std::span<const std::int32_t> amounts);

// The first thing wrong with a pooled_ledger run's transaction lines for
// the amounts vals, or "" when nothing is: one line for each amount,
// numbered in order and naming its amount, each balance the opening balance
// plus the amounts before it but for at most two of them (SumOfAtMostTwo).
std::string LagProblem(const ParsedRun& run, const std::vector<std::int32_t>& vals);

}  // namespace ledger::test

#endif  // LEDGER_TESTING_LINES_H_
