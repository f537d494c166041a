// A whole run of each single-account program on any input, on the
// deterministic thread layer under a schedule chosen by the input: no
// crash, and exactly the lines, message and status that follow from the
// amounts an independent reader finds.
//
// Input: the first byte picks the schedule, the rest is standard input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "direct_ledger/direct_ledger.h"
#include "fuzz/require.h"
#include "ledger/testing/lines.h"
#include "ledger/testing/memory_console.h"
#include "ledger/testing/oracle.h"
#include "ledger/testing/proof.h"
#include "pooled_ledger/pooled_ledger.h"
#include "port/sim/thread_sim.h"
#include "relay_ledger/relay_ledger.h"

namespace {

using direct::DirectLedger;
using pooled::PooledLedger;
using relay::RelayLedger;

using ledger::test::Amounts;

void CheckEnd(const ledger::test::RunResult& run, const Amounts& a, const std::string& program) {
  if (a.ended) {
    REQUIRE(run.status == 0 && run.err.empty());
  } else {
    const std::string head = program + ": transaction " + std::to_string(a.sn) + ": ";
    REQUIRE(run.status == 1 && run.err.rfind(head, 0) == 0);
    REQUIRE(run.err.find('\n') == run.err.size() - 1);
  }
}

// pooled_ledger's lines lag behind its workers, by what may still be
// running: each line is checked against the slots the run used.
void CheckPooled(const ledger::test::SimRun& run, const Amounts& a) {
  CheckEnd(run.result, a, "pooled_ledger");
  const ledger::test::ParsedRun out = ledger::test::ParseRun(run.result.out);
  REQUIRE(out.wellFormed && out.closed && out.tx.size() == a.vals.size());
  REQUIRE(out.closing == 10000 + ledger::test::Sum(a.vals, a.vals.size()));
  const auto slotOf = ledger::test::SlotsTaken(run.report, a.vals.size(), 3);
  REQUIRE(slotOf.size() == a.vals.size());
  for (std::size_t k = 0; k < a.vals.size(); ++k) {
    const ledger::test::TxLine& line = out.tx[k];
    REQUIRE(line.sn == static_cast<std::int64_t>(k) + 1 && line.delta == a.vals[k]);
    REQUIRE(ledger::test::PooledLineExplained(a.vals, slotOf, k, line.balance, 3));
  }
  REQUIRE(run.report.maxAlive <= 3 && run.report.unclosed == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Amounts a = ledger::test::ReadAmounts(input);
  const std::size_t n = a.vals.size();
  // Small read sizes make tokens straddle refills.
  const std::size_t chunk = 1 + data[0] % 7;

  const auto direct = ledger::test::RunProgram(DirectLedger, input, chunk);
  REQUIRE(direct.out == ledger::test::DirectOutput(a.vals));
  CheckEnd(direct, a, "direct_ledger");

  port::sim::Begin(ledger::test::SeededSchedule(data[0]));
  const auto relay = ledger::test::RunProgram(RelayLedger, input, chunk);
  const port::sim::Report report = port::sim::End();
  REQUIRE(relay.out == ledger::test::RelayOutput(a.vals, n, n, true));
  CheckEnd(relay, a, "relay_ledger");
  REQUIRE(report.maxAlive <= 1 && report.unclosed == 0);

  CheckPooled(ledger::test::RunUnder(ledger::test::SeededSchedule(data[0]), PooledLedger, input),
              a);
  return 0;
}
