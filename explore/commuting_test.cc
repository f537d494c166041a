// The search that records commuting steps without running them against the
// one that runs every step: the same outcomes, each with the same stdout,
// stderr, status, count of schedules and first path, and the same states,
// on the programs and on small programs written here on the thread layer.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "explore/exploration.h"
#include "ledger/account.h"
#include "ledger/console.h"
#include "ledger/output.h"
#include "ledger/program_list.h"
#include "ledger/report.h"
#include "port/sim/carrier.h"
#include "port/thread.h"

namespace explore {
namespace {

// Where the search's threads take turns through the kernel (under
// ThreadSanitizer, on Windows), the largest inputs are left to the other
// builds.
bool SearchOnThreads() { return port::sim::internal::FiberCarrier() == nullptr; }

Exploration Explore(const ledger::Program& program, std::string_view input, bool commute) {
  SearchLimits limits;
  limits.timed = false;
  limits.commute = commute;
  return ExploreSchedules(program, input, limits);
}

// Explores both ways and expects the same; returns the runs each took
// (reduced, full).
std::pair<std::int64_t, std::int64_t> ExpectSameBothWays(const ledger::Program& program,
                                                         std::string_view input) {
  const Exploration reduced = Explore(program, input, true);
  const Exploration full = Explore(program, input, false);
  EXPECT_TRUE(full.complete);
  EXPECT_EQ(reduced.complete, full.complete);
  EXPECT_EQ(reduced.counts.states, full.counts.states);
  EXPECT_EQ(reduced.counts.steps, full.counts.steps);
  EXPECT_EQ(reduced.distinct, full.distinct);
  EXPECT_EQ(reduced.schedules, full.schedules);
  EXPECT_EQ(reduced.moreSchedules, full.moreSchedules);
  EXPECT_EQ(reduced.outcomes.size(), full.outcomes.size());
  for (std::size_t i = 0; i < std::min(reduced.outcomes.size(), full.outcomes.size()); ++i) {
    SCOPED_TRACE("outcome " + std::to_string(i + 1));
    const Outcome& r = reduced.outcomes[i];
    const Outcome& f = full.outcomes[i];
    EXPECT_EQ(r.output.out, f.output.out);
    EXPECT_EQ(r.output.err, f.output.err);
    EXPECT_EQ(r.output.status, f.output.status);
    EXPECT_EQ(r.schedules, f.schedules);
    EXPECT_EQ(r.moreSchedules, f.moreSchedules);
    EXPECT_EQ(r.path, f.path);
  }
  EXPECT_LE(reduced.counts.runs, full.counts.runs);
  return {reduced.counts.runs, full.counts.runs};
}

struct ProgramCase {
  const char* program;
  const char* input;
  bool large;  // left to the builds whose threads take turns in user space
};

TEST(Commuting, ProgramsGiveTheSameOutcomesAsTheSearchThatRunsEveryStep) {
  const ProgramCase cases[] = {
      {"pooled_ledger", "1 2 4 0", false},
      {"pooled_ledger", "1 -2 4 8 16 0", false},
      {"pooled_ledger", "1 2 4 8 x", false},  // a bad token: stderr and status
      {"pooled_ledger", "1 2 4 8 16 32 64 128 0", true},
      {"branch_ledger", "1 1 100 1 1 1 2 1 -4 1 0", false},
      {"branch_ledger", "2 1 100 2 200 1 1 2 2 1 4 2 -8 1 16 2 32 1 0", false},
      {"branch_ledger", "3 1 1 2 2 3 3 1 1 2 2 3 4 1 8 2 16 3 32 1 64 2 128 1 0", true},
      {"branch_ledger", "1 1 100 1 1 1 2 1 4 1 8 1 16 1 32 1 64 1 128 1 0", true},
      {"branch_ledger", "2 1 100 2 200 1 1 2 2 3 4 1 0", false},  // no account 3
      {"relay_ledger", "1 2 3 0", false},
  };
  for (const ProgramCase& c : cases) {
    if (c.large && SearchOnThreads()) {
      continue;
    }
    SCOPED_TRACE(std::string(c.program) + " < " + c.input);
    ExpectSameBothWays(*ledger::FindProgram(c.program), c.input);
  }
}

// Small programs on the thread layer, each a Program record run by the
// search as the programs are.
ledger::Program Synthetic(int (*run)(ledger::Console&), bool mainReadsGuarded) {
  return {.name = "synthetic",
          .about = "",
          .input = "",
          .output = "",
          .ownStatuses = "",
          .run = run,
          .scan = ledger::ScanAmounts,
          .mainReadsGuarded = mainReadsGuarded,
          .limits = {1, 1}};
}

port::Lock lockA;
port::Lock lockB;
std::int64_t valueA = 0;
std::int64_t valueB = 0;

// a = 2a + 1, under A's lock.
std::uint32_t DoubleA(port::WorkerArg) {
  lockA.Enter();
  ledger::HeldUpdateLocked(valueA, valueA + 1);
  lockA.Leave();
  return 0;
}

// b = 3b + 1, under B's lock.
std::uint32_t TripleB(port::WorkerArg) {
  lockB.Enter();
  ledger::HeldUpdateLocked(valueB, 2 * valueB + 1);
  lockB.Leave();
  return 0;
}

// a = 3a, then b = b + 3: where they fall among the others' shows in both.
std::uint32_t BothInTurn(port::WorkerArg) {
  lockA.Enter();
  ledger::HeldUpdateLocked(valueA, 2 * valueA);
  lockA.Leave();
  lockB.Enter();
  ledger::HeldUpdateLocked(valueB, 3);
  lockB.Leave();
  return 0;
}

void PutValue(ledger::Console& con, const char* name, std::int64_t value) {
  ledger::Put(con.out, name);
  ledger::PutInt(con.out, value);
  ledger::EndLine(con.out);
}

// The main thread reads A without its lock right after it released A's
// worker, and prints what it saw: its step depends on the held update of
// A though the two touch nothing in common. Taken to commute, the update
// and the read would be explored in one order, the read first (the worker
// on A, made first, comes first where the main thread has blocked), and
// the line that shows the update never written.
int PeeksAfterARelease(ledger::Console& con) {
  con.program = "peek";
  valueA = 1;
  valueB = 1;
  port::ThreadHandle hs[2] = {port::CreateSuspended(DoubleA, 0), port::CreateSuspended(TripleB, 0)};
  port::Resume(hs[1]);
  port::Resume(hs[0]);
  PutValue(con, "A seen: ", ledger::ReadBalanceUnlocked(valueA));
  port::WaitAll(hs);
  PutValue(con, "B: ", valueB);
  for (const port::ThreadHandle h : hs) {
    port::CloseThread(h);
  }
  return ledger::Finish(con, 0);
}

// Workers on locks of their own and one on both; the main thread reads
// only after waits, and prints which worker each WaitAny saw end first.
int WaitsForWhicheverEnds(ledger::Console& con) {
  con.program = "which";
  valueA = 1;
  valueB = 1;
  port::ThreadHandle hs[3] = {port::CreateSuspended(DoubleA, 0), port::CreateSuspended(TripleB, 0),
                              port::CreateSuspended(BothInTurn, 0)};
  for (const port::ThreadHandle h : hs) {
    port::Resume(h);
  }
  const std::int64_t first = port::WaitAny(hs);
  PutValue(con, "first: ", first);
  port::WaitAll(hs);
  PutValue(con, "A: ", valueA);
  PutValue(con, "B: ", valueB);
  for (const port::ThreadHandle h : hs) {
    port::CloseThread(h);
  }
  if (first == 2) {
    ledger::ReportProblem(con, {}, "the one on both ended first");
    return ledger::Finish(con, 1);
  }
  return ledger::Finish(con, 0);
}

TEST(Commuting, AnUnlockedReadOfGuardedDataKeepsEveryLineItCanShow) {
  const ledger::Program peek = Synthetic(PeeksAfterARelease, true);
  ExpectSameBothWays(peek, "0");
  const Exploration e = Explore(peek, "0", true);
  std::set<std::string> outs;
  for (const Outcome& o : e.outcomes) {
    outs.insert(o.output.out);
  }
  EXPECT_EQ(outs, (std::set<std::string>{"A seen: 1\nB: 4\n", "A seen: 3\nB: 4\n"}));
}

TEST(Commuting, WorkersOnLocksOfTheirOwnNeedFewerRuns) {
  const auto [reduced, full] = ExpectSameBothWays(Synthetic(WaitsForWhicheverEnds, false), "0");
  EXPECT_LT(reduced, full);
  const auto [branchReduced, branchFull] = ExpectSameBothWays(*ledger::FindProgram("branch_ledger"),
                                                              "2 1 100 2 200 1 1 2 2 1 4 2 8 1 0");
  EXPECT_LT(branchReduced, branchFull);
}

}  // namespace
}  // namespace explore
