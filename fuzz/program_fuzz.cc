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
#include "pooled_ledger/pooled_ledger.h"
#include "port/sim/thread_sim.h"
#include "relay_ledger/relay_ledger.h"
#include "tests/proof/oracle.h"
#include "tests/proof/proof.h"
#include "tests/support/memory_console.h"

namespace {

using ledger::proof::Amounts;

port::sim::Schedule ScheduleOf(std::uint8_t byte) {
  return port::sim::Seeded(byte % 2 == 0 ? port::sim::Mode::pct : port::sim::Mode::random, byte);
}

// The expected stdout: every amount applied, each line showing the balance
// after it (direct) or before it (relay).
std::string Expected(const Amounts& a, bool after) {
  std::string out = ledger::proof::OpeningLine();
  std::int64_t balance = 10000;
  for (std::size_t i = 0; i < a.vals.size(); ++i) {
    const std::int64_t before = balance;
    balance += a.vals[i];
    out += ledger::proof::TransactionLine(static_cast<std::int64_t>(i) + 1, a.vals[i],
                                          after ? balance : before);
  }
  return out + ledger::proof::ClosingLine(balance);
}

void CheckEnd(const ledger::testing::RunResult& run, const Amounts& a, const std::string& program) {
  if (a.ended) {
    REQUIRE(run.status == 0 && run.err.empty());
  } else {
    const std::string head = program + ": transaction " + std::to_string(a.sn) + ": ";
    REQUIRE(run.status == 1 && run.err.rfind(head, 0) == 0);
    REQUIRE(run.err.find('\n') == run.err.size() - 1);
  }
}

void Check(const ledger::testing::RunResult& run, const Amounts& a, const std::string& program,
           bool after) {
  REQUIRE(run.out == Expected(a, after));
  CheckEnd(run, a, program);
}

// pooled_ledger's lines lag behind its workers, by what may still be
// running: each line is checked against the slots the run used.
void CheckPooled(const ledger::proof::SimRun& run, const Amounts& a) {
  CheckEnd(run.result, a, "pooled_ledger");
  const std::string& out = run.result.out;
  const std::string expected = Expected(a, false);
  REQUIRE(out.size() > 0);
  const auto lines = ledger::proof::Lines(out);
  const auto want = ledger::proof::Lines(expected);
  REQUIRE(lines.size() == want.size());
  REQUIRE(lines.front() == want.front() && lines.back() == want.back());
  const auto slotOf = ledger::proof::PooledSlots(run.report, a.vals.size(), 3);
  REQUIRE(slotOf.size() == a.vals.size());
  for (std::size_t k = 0; k < a.vals.size(); ++k) {
    const std::string& line = lines[k + 1];
    REQUIRE(line.substr(0, line.rfind(':')) == want[k + 1].substr(0, want[k + 1].rfind(':')));
    REQUIRE(
        ledger::proof::PooledLineExplained(a.vals, slotOf, k, ledger::proof::LastNumber(line), 3));
  }
  REQUIRE(run.report.maxAlive <= 3 && run.report.unclosed == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Amounts a = ledger::proof::ReadAmounts(input);
  // Small read sizes make tokens straddle refills.
  const std::size_t chunk = 1 + data[0] % 7;

  Check(ledger::testing::Run(DirectLedger, input, chunk), a, "direct_ledger", true);

  port::sim::Begin(ScheduleOf(data[0]));
  const auto relay = ledger::testing::Run(RelayLedger, input, chunk);
  const port::sim::Report report = port::sim::End();
  Check(relay, a, "relay_ledger", false);
  REQUIRE(report.maxAlive <= 1 && report.unclosed == 0);

  CheckPooled(ledger::proof::RunUnder(ScheduleOf(data[0]), PooledLedger, input), a);
  return 0;
}
