// A whole run of branch_ledger on any input, table loading and dispatch
// both, on the deterministic thread layer under a schedule chosen by the
// input: no crash, a refused table writes nothing, and otherwise exactly the
// two blocks, message and status that follow from an independent reader.
//
// Input: the first byte picks the schedule, the rest is standard input.
// Counts above kCountLimit are left out: a large table is only more of the
// same, and libFuzzer counts a big allocation as a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "branch_ledger/branch_ledger.h"
#include "fuzz/require.h"
#include "ledger/testing/oracle.h"
#include "ledger/testing/proof.h"

namespace {

constexpr std::int64_t kCountLimit = 64;

bool OneLine(const std::string& err) {
  return err.rfind("branch_ledger: ", 0) == 0 && err.find('\n') == err.size() - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const ledger::test::BranchExpectation e = ledger::test::ReadBranch(input, kCountLimit);
  if (!e.tableRefused && e.opening.empty() && !ledger::test::Tokens(input).empty() &&
      ledger::test::Tokens(input)[0].value > kCountLimit) {
    return 0;
  }
  const ledger::test::SimRun run =
      ledger::test::RunUnder(ledger::test::SeededSchedule(data[0]), branch::BranchLedger, input);
  if (e.tableRefused) {
    REQUIRE(run.result.status == 1 && run.result.out.empty() && OneLine(run.result.err));
    return 0;
  }
  REQUIRE(run.result.out ==
          ledger::test::BranchOutput(e.opening, ledger::test::BranchBalances(e, e.pairs.size())));
  if (e.ended) {
    REQUIRE(run.result.status == 0 && run.result.err.empty());
  } else {
    REQUIRE(run.result.status == 1 && OneLine(run.result.err));
  }
  REQUIRE(run.report.maxAlive <= 5 && run.report.unclosed == 0 && run.report.leftRunning == 0);
  return 0;
}
