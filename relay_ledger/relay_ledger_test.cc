#include "relay_ledger/relay_ledger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "direct_ledger/direct_ledger.h"
#include "port/testing/fault_script.h"
#include "tests/support/memory_console.h"

namespace {

using direct::DirectLedger;
using relay::RelayLedger;

using port::test::Call;
using port::test::FaultScript;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::string BalanceOf(const std::string& line) { return line.substr(line.rfind(':') + 1); }

// relay_ledger shows on each line the balance that direct_ledger showed on
// the line before, and both end on the same amount.
TEST(RelayLedger, LagsDirectLedgerByOneTransaction) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int32_t> amount(-50000, 50000);
  for (int round = 0; round < 20; ++round) {
    std::string input;
    const int n = 1 + round * 3;
    for (int i = 0; i < n; ++i) {
      const std::int32_t v = amount(random);
      input += std::to_string(v == 0 ? 1 : v) + (i % 4 == 0 ? "\n" : " ");
    }
    input += "0";
    SCOPED_TRACE(input);
    const auto direct = ledger::testing::Run(DirectLedger, input);
    const auto relay = ledger::testing::Run(RelayLedger, input);
    ASSERT_EQ(relay.status, 0);
    const auto d = Lines(direct.out);
    const auto r = Lines(relay.out);
    ASSERT_EQ(r.size(), d.size());
    EXPECT_EQ(r.front(), d.front());
    EXPECT_EQ(r.back(), d.back());
    for (std::size_t i = 1; i + 1 < r.size(); ++i) {
      EXPECT_EQ(r[i].substr(0, r[i].rfind(':')), d[i].substr(0, d[i].rfind(':')));
      EXPECT_EQ(BalanceOf(r[i]), BalanceOf(d[i - 1]));
    }
  }
}

// A worker that cannot be created: its transaction gets no line and is not
// applied, nothing more is read, and the run ends with status 2.
TEST(RelayFaults, WorkerThatCannotStartStopsTheRun) {
  for (std::uint64_t at = 0; at < 3; ++at) {
    SCOPED_TRACE(at);
    const FaultScript script({{Call::create, at}});
    const auto run = ledger::testing::Run(RelayLedger, "100 200 400 0");
    EXPECT_EQ(run.status, 2);
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), at + 2);
    std::int64_t applied = 0;
    for (std::uint64_t i = 0; i < at; ++i) {
      applied += 100 << i;
    }
    EXPECT_EQ(lines.back(), " Num:1\tFinal amount:" + std::to_string(10000 + applied));
    EXPECT_EQ(run.err, "relay_ledger: transaction " + std::to_string(at + 1) +
                           ": not applied: its worker thread could not be started\n");
  }
}

// A failed wait for a worker: the run stops, but only after a second wait
// has shown the worker's end, so the closing line is still exact.
TEST(RelayFaults, FailedWaitStopsTheRunWithAnExactClosingLine) {
  const FaultScript script({{Call::wait, 1}});
  const auto run = ledger::testing::Run(RelayLedger, "100 200 400 0");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out,
            " Num:1\tOriginal value:10000\n"
            "sn:1\tNum:1\tDeposit:100\tBalance:10000\n"
            "sn:2\tNum:1\tDeposit:200\tBalance:10100\n"
            " Num:1\tFinal amount:10300\n");
  EXPECT_EQ(run.err, "relay_ledger: transaction 2: the wait for its worker thread failed\n");
}

}  // namespace
