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
#include "port/sim/thread_sim.h"
#include "tests/proof/oracle.h"
#include "tests/proof/proof.h"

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
  const ledger::proof::BranchExpectation e = ledger::proof::ReadBranch(input, kCountLimit);
  if (!e.tableRefused && e.opening.empty() && !ledger::proof::Tokens(input).empty() &&
      ledger::proof::Tokens(input)[0].value > kCountLimit) {
    return 0;
  }
  const port::sim::Schedule schedule =
      port::sim::Seeded(data[0] % 2 == 0 ? port::sim::Mode::pct : port::sim::Mode::random, data[0]);
  const ledger::proof::SimRun run = ledger::proof::RunUnder(schedule, branch::BranchLedger, input);
  if (e.tableRefused) {
    REQUIRE(run.result.status == 1 && run.result.out.empty() && OneLine(run.result.err));
    return 0;
  }
  REQUIRE(run.result.out ==
          ledger::proof::BranchInitialBlock(e.opening) +
              ledger::proof::BranchBlock(ledger::proof::BranchBalances(e, e.pairs.size())));
  if (e.ended) {
    REQUIRE(run.result.status == 0 && run.result.err.empty());
  } else {
    REQUIRE(run.result.status == 1 && OneLine(run.result.err));
  }
  REQUIRE(run.report.maxAlive <= 5 && run.report.unclosed == 0 && run.report.leftRunning == 0);
  return 0;
}
