// The trace of the programs on the deterministic scheduler, in its virtual
// time. Tracing changes no schedule: the same runs, run for run, with the
// same outputs. And under every schedule of small cases the trace tells
// what happened: each line event the balance printed, at a time by which
// exactly the holds it shows had ended, one worker and one hold per
// transaction in the lane of its slot, the holds of one lock one after
// another, each reading what the last one wrote, and a lock wait exactly
// where a hold began later than its worker asked for the lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "branch_ledger/branch_ledger.h"
#include "ledger/account.h"
#include "ledger/testing/proof.h"
#include "ledger/testing/trace_events.h"
#include "ledger/trace.h"
#include "pooled_ledger/pooled_ledger.h"
#include "port/sim/thread_sim.h"
#include "relay_ledger/relay_ledger.h"

namespace ledger::test {
namespace {

using pooled::PooledLedger;
using relay::RelayLedger;

std::string traced;
Program tracedProgram = nullptr;

int WriteTraced(void*, const char* data, std::size_t n) {
  traced.append(data, n);
  return 0;
}

// Virtual time, and a nanosecond more at every reading: of two stamps, the
// one the scheduler let a thread take later is later, even at the same
// virtual instant (a lock let go and taken at once).
std::atomic<std::int64_t> readings{0};
std::int64_t MovingNs() { return port::sim::VirtualNs() + readings.fetch_add(1); }

trace::NsClock tracedClock{port::sim::VirtualNs};

// The program, traced as its main would trace it.
int Traced(Console& con) {
  traced.clear();
  trace::Begin(WriteTraced, nullptr, "proof", tracedClock);
  const int status = tracedProgram(con);
  trace::End();
  return status;
}

// What a run did, as far as any test of it can see.
std::string Summary(const SimRun& run) {
  // Built piece by piece: g++ 12 warns wrongly about chains of additions.
  std::string s = std::to_string(run.result.status);
  for (const std::string& part : {run.result.out, run.result.err, Replay(run.report)}) {
    s += '|';
    s += part;
  }
  s += '|';
  for (const std::int64_t id : run.report.lockEntries) {
    s += std::to_string(id);
    s += ',';
  }
  for (const auto& call : run.report.waitAnys) {
    s += 'w';
    s += std::to_string(call.result);
  }
  s += '|';
  s += std::to_string(run.report.elapsedMs);
  return s;
}

std::vector<std::string> ExploredRuns(bool mainReadsGuarded, Program program,
                                      const std::string& input, bool withTrace) {
  std::vector<std::string> runs;
  tracedProgram = program;
  Explore(mainReadsGuarded, withTrace ? Traced : program, input,
          [&](const SimRun& run) { runs.push_back(Summary(run)); });
  return runs;
}

TEST(TraceProof, TracingChangesNoSchedule) {
  struct Case {
    Program program;
    bool mainReadsGuarded;
    std::string input;
    bool large;
  };
  const Case cases[] = {
      {RelayLedger, false, "10 -20 30 0", false},
      {PooledLedger, true, "10 20 30 0", false},
      {PooledLedger, true, "10 20 30 40 0", true},
      {PooledLedger, true, "10 x", false},
      {branch::BranchLedger, false, "2 1 100 2 200 1 50 2 -30 1 -20 1 0", false},
      {branch::BranchLedger, false, "2 1 0 2 0 1 1 2 -2 1 3 2 -4 1 5 2 -6 1 0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    if (kSmallExplorations && c.large) {
      std::printf("[proof] trace: %s left to the full builds\n", c.input.c_str());
      continue;
    }
    const auto plain = ExploredRuns(c.mainReadsGuarded, c.program, c.input, false);
    const auto withTrace = ExploredRuns(c.mainReadsGuarded, c.program, c.input, true);
    EXPECT_GT(plain.size(), 0u);
    EXPECT_EQ(plain, withTrace);
  }
}

// One worker's events: the worker, and its lock wait and hold if any.
struct WorkerEvents {
  TraceEvent worker;
  std::vector<TraceEvent> lockWaits;
  std::vector<TraceEvent> holds;
};

// Parses the trace and checks what every trace must show; returns the
// workers it shows in the order of their sn.
std::vector<WorkerEvents> CheckTrace(std::vector<TraceEvent>& events) {
  std::string error;
  EXPECT_TRUE(ParseTrace(traced, events, error)) << error << "\n" << traced;
  std::map<std::int64_t, std::string> laneNames;
  for (const TraceEvent& e : EventsNamed(events, "thread_name")) {
    EXPECT_TRUE(laneNames.emplace(e.tid, e.nameArg).second) << "lane " << e.tid << " named twice";
  }
  EXPECT_EQ(laneNames[0], "main");
  // Lanes hold one worker at a time: a worker's lock wait and hold come
  // right after it, in the file and in its lane.
  std::map<std::int64_t, WorkerEvents> bySn;
  std::map<std::int64_t, std::int64_t> current;  // lane -> sn of its last worker
  for (const TraceEvent& e : events) {
    EXPECT_EQ(e.pid, 1);
    if (e.tid > 0 && e.ph != "M") {
      EXPECT_EQ(laneNames[e.tid], "slot " + std::to_string(e.tid));
    }
    if (e.name == "worker") {
      const std::int64_t sn = e.args.at("sn");
      EXPECT_EQ(bySn.count(sn), 0u) << "two workers of transaction " << sn;
      bySn[sn].worker = e;
      current[e.tid] = sn;
    } else if (e.name == "lock wait" || e.name == "hold") {
      EXPECT_EQ(current.count(e.tid), 1u) << e.name << " outside any worker";
      WorkerEvents& w = bySn[current[e.tid]];
      (e.name == "hold" ? w.holds : w.lockWaits).push_back(e);
      EXPECT_LE(w.worker.tsNs, e.tsNs);
      EXPECT_LE(e.EndNs(), w.worker.EndNs());
    }
  }
  std::vector<WorkerEvents> workers;
  for (auto& [sn, w] : bySn) {
    workers.push_back(std::move(w));
  }
  return workers;
}

// The held updates of one lock: one after another, each reading what the
// one before wrote, from `opening` to `closing`; a lock wait exactly where
// a hold began later than its worker was released (in virtual time, a
// worker asks for the lock as soon as it runs).
void CheckHolds(std::vector<const WorkerEvents*> workers, std::int64_t opening,
                std::int64_t closing) {
  std::vector<const WorkerEvents*> held;
  for (const WorkerEvents* w : workers) {
    ASSERT_EQ(w->holds.size(), 1u) << "transaction " << w->worker.args.at("sn");
    const TraceEvent& hold = w->holds[0];
    EXPECT_EQ(hold.args.at("account"), w->worker.args.at("account"));
    EXPECT_EQ(hold.args.at("after"), hold.args.at("before") + w->worker.args.at("amount"));
    EXPECT_EQ(hold.durNs, 10 * 1000000);
    const bool late = hold.tsNs > w->worker.tsNs;
    ASSERT_EQ(w->lockWaits.size(), late ? 1u : 0u) << "transaction " << w->worker.args.at("sn");
    if (late) {
      EXPECT_EQ(w->lockWaits[0].tsNs, w->worker.tsNs);
      EXPECT_EQ(w->lockWaits[0].EndNs(), hold.tsNs);
    }
    held.push_back(w);
  }
  std::sort(held.begin(), held.end(), [](const WorkerEvents* a, const WorkerEvents* b) {
    return a->holds[0].tsNs < b->holds[0].tsNs;
  });
  std::int64_t balance = opening;
  std::int64_t free = 0;
  for (const WorkerEvents* w : held) {
    const TraceEvent& hold = w->holds[0];
    EXPECT_GE(hold.tsNs, free) << "holds overlap";
    EXPECT_EQ(hold.args.at("before"), balance);
    balance = hold.args.at("after");
    free = hold.EndNs();
  }
  EXPECT_EQ(balance, closing);
}

// Time follows cause: each line shows exactly the holds of its one lock
// that ended by its time (the picture's rule), so its balance is what the
// last of them wrote, or the opening one.
void CheckLinesFollowHolds(const std::vector<TraceEvent>& lines, std::vector<TraceEvent> holds,
                           std::int64_t opening) {
  std::sort(holds.begin(), holds.end(),
            [](const TraceEvent& a, const TraceEvent& b) { return a.tsNs < b.tsNs; });
  for (const TraceEvent& line : lines) {
    std::int64_t shown = opening;
    for (const TraceEvent& hold : holds) {
      if (hold.EndNs() <= line.tsNs) {
        shown = hold.args.at("after");
      }
    }
    EXPECT_EQ(line.args.at("balance"), shown) << "the line of sn " << line.args.at("sn");
  }
}

std::int64_t Count(const std::vector<TraceEvent>& events, const char* name) {
  return static_cast<std::int64_t>(EventsNamed(events, name).size());
}

// A hold ends before its lock is let go: stamped after, on a clock that
// moves between the release and the stamp, it would overlap the next
// holder's, which the scheduler may run in between.
TEST(TraceProof, HoldsOfOneLockNeverOverlapOnAClockThatMoves) {
  tracedProgram = PooledLedger;
  tracedClock = trace::NsClock{MovingNs};
  std::int64_t runs = 0;
  Explore(true, Traced, "10 20 0", [&](const SimRun& run) {
    SCOPED_TRACE(Replay(run.report));
    ++runs;
    std::vector<TraceEvent> events;
    CheckTrace(events);
    auto holds = EventsNamed(events, "hold");
    ASSERT_EQ(holds.size(), 2u);
    std::sort(holds.begin(), holds.end(),
              [](const TraceEvent& a, const TraceEvent& b) { return a.tsNs < b.tsNs; });
    EXPECT_LT(holds[0].EndNs(), holds[1].tsNs) << "holds overlap";
  });
  tracedClock = trace::NsClock{port::sim::VirtualNs};
  EXPECT_GT(runs, 1);
}

TEST(TraceProof, PooledUnderEverySchedule) {
  constexpr std::size_t kSlots = 3;
  for (const std::string input : {"0", "10 0", "10 -20 30 0", "10 20 -30 40 0"}) {
    SCOPED_TRACE(input);
    const Amounts a = ReadAmounts(input);
    const std::size_t n = a.vals.size();
    if (kSmallExplorations && n > 3) {
      std::printf("[proof] trace: %s left to the full builds\n", input.c_str());
      continue;
    }
    tracedProgram = PooledLedger;
    // As the explorer replays a path: the main thread's unlocked reads move
    // its clock up to the writes they may see.
    SetUnlockedReadWatch([](std::int64_t) { port::sim::ReadGuarded(); });
    Explore(true, Traced, input, [&](const SimRun& run) {
      SCOPED_TRACE(Replay(run.report));
      std::vector<TraceEvent> events;
      const auto workers = CheckTrace(events);
      const auto out = Lines(run.result.out);
      ASSERT_EQ(out.size(), n + 2);
      const auto lines = EventsNamed(events, "line", 0);
      ASSERT_EQ(lines.size(), n);
      const auto slotOf = SlotsTaken(run.report, n, kSlots);
      ASSERT_EQ(workers.size(), n);
      std::vector<const WorkerEvents*> all;
      for (std::size_t k = 0; k < n; ++k) {
        EXPECT_EQ(lines[k].args.at("sn"), static_cast<std::int64_t>(k) + 1);
        EXPECT_EQ(workers[k].worker.args.at("sn"), static_cast<std::int64_t>(k) + 1);
        EXPECT_EQ(lines[k].args.at("balance"), LastNumber(out[k + 1]));
        EXPECT_LE(lines[k].tsNs, workers[k].worker.tsNs);  // written before the release
        EXPECT_EQ(workers[k].worker.tid, static_cast<std::int64_t>(slotOf[k]) + 1);
        EXPECT_EQ(workers[k].worker.args.at("amount"), a.vals[k]);
        EXPECT_EQ(workers[k].worker.args.at("account"), 1);
        all.push_back(&workers[k]);
      }
      CheckHolds(all, 10000, 10000 + Sum(a.vals, n));
      CheckLinesFollowHolds(lines, EventsNamed(events, "hold"), 10000);
      EXPECT_EQ(Count(events, "slot wait"), static_cast<std::int64_t>(n > kSlots ? n - kSlots : 0));
      EXPECT_EQ(Count(events, "final wait"), n > 0 ? 1 : 0);
      EXPECT_EQ(Count(events, "read"), 0);  // memory never waits
    });
    SetUnlockedReadWatch(nullptr);
  }
}

// The timed run already lets no thread run ahead of another's earlier
// step, so a main thread that reads what the held updates wrote is never
// behind them: moving its clock at the read changes nothing of its trace.
TEST(TraceProof, TheTimedRunIsTheSameWhenUnlockedReadsMoveTheClock) {
  port::sim::Schedule timed;
  timed.mode = port::sim::Mode::timed;
  tracedProgram = PooledLedger;
  for (const std::string input :
       {"10 20 30 40 0", "1 2 4 8 16 32 64 128 0", "5 -5 5 -5 5 -5 5 0", "7 x"}) {
    SCOPED_TRACE(input);
    const SimRun plain = RunUnder(timed, Traced, input);
    const std::string plainTrace = traced;
    SetUnlockedReadWatch([](std::int64_t) { port::sim::ReadGuarded(); });
    const SimRun followed = RunUnder(timed, Traced, input);
    SetUnlockedReadWatch(nullptr);
    EXPECT_EQ(Summary(plain), Summary(followed));
    EXPECT_EQ(plainTrace, traced);
    std::vector<TraceEvent> events;
    CheckTrace(events);
    CheckLinesFollowHolds(EventsNamed(events, "line", 0), EventsNamed(events, "hold"), 10000);
  }
}

TEST(TraceProof, RelayUnderEverySchedule) {
  const std::string input = "10 -20 30 0";
  const Amounts a = ReadAmounts(input);
  tracedProgram = RelayLedger;
  Explore(false, Traced, input, [&](const SimRun& run) {
    SCOPED_TRACE(Replay(run.report));
    std::vector<TraceEvent> events;
    const auto workers = CheckTrace(events);
    const auto out = Lines(run.result.out);
    const auto lines = EventsNamed(events, "line", 0);
    ASSERT_EQ(lines.size(), a.vals.size());
    ASSERT_EQ(workers.size(), a.vals.size());
    for (std::size_t k = 0; k < a.vals.size(); ++k) {
      EXPECT_EQ(lines[k].args.at("balance"), LastNumber(out[k + 1]));
      EXPECT_EQ(workers[k].worker.args.at("sn"), static_cast<std::int64_t>(k) + 1);
      EXPECT_EQ(workers[k].worker.tid, 1);
      EXPECT_EQ(workers[k].worker.args.at("amount"), a.vals[k]);
      EXPECT_TRUE(workers[k].holds.empty());  // no lock: nothing held
      // What its update read and wrote: the balance its line showed, and
      // that plus its amount.
      EXPECT_EQ(workers[k].worker.args.at("before"), lines[k].args.at("balance"));
      EXPECT_EQ(workers[k].worker.args.at("after"),
                lines[k].args.at("balance") + workers[k].worker.args.at("amount"));
    }
    EXPECT_EQ(Count(events, "slot wait"), static_cast<std::int64_t>(a.vals.size()));
    EXPECT_EQ(Count(events, "final wait"), 0);
  });
}

TEST(TraceProof, BranchUnderEverySchedule) {
  constexpr std::size_t kSlots = 5;
  for (const std::string input : {
           "2 1 100 2 200 1 50 2 -30 1 -20 1 0",
           "2 2 5 1 7 1 1 1 2 2 3 1 4 2 5 9 0",
           "3 3 30 1 10 2 20 1 1 2 2 3 3 1 4 2 5 3 6 0 0",
       }) {
    SCOPED_TRACE(input);
    const BranchExpectation e = ReadBranch(input, 100);
    const std::size_t n = e.pairs.size();
    if (kSmallExplorations && n > 5) {
      std::printf("[proof] trace: %s left to the full builds\n", input.c_str());
      continue;
    }
    const std::vector<std::int64_t> closing = BranchBalances(e, n);
    tracedProgram = branch::BranchLedger;
    Explore(false, Traced, input, [&](const SimRun& run) {
      SCOPED_TRACE(Replay(run.report));
      std::vector<TraceEvent> events;
      const auto workers = CheckTrace(events);
      ASSERT_EQ(workers.size(), n);
      std::map<std::int64_t, std::vector<const WorkerEvents*>> byAccount;
      for (std::size_t k = 0; k < n; ++k) {
        const std::int64_t slot =
            k < kSlots ? static_cast<std::int64_t>(k) : run.report.waitAnys[k - kSlots].result;
        EXPECT_EQ(workers[k].worker.args.at("sn"), static_cast<std::int64_t>(k) + 1);
        EXPECT_EQ(workers[k].worker.tid, slot + 1);
        EXPECT_EQ(workers[k].worker.args.at("account"), e.pairs[k].first);
        EXPECT_EQ(workers[k].worker.args.at("amount"), e.pairs[k].second);
        byAccount[e.pairs[k].first].push_back(&workers[k]);
      }
      for (const auto& [account, held] : byAccount) {
        SCOPED_TRACE("account " + std::to_string(account));
        const auto i = static_cast<std::size_t>(account - 1);
        CheckHolds(held, e.opening[i], closing[i]);
      }
      EXPECT_EQ(Count(events, "line"), 0);
      EXPECT_EQ(Count(events, "slot wait"), static_cast<std::int64_t>(n > kSlots ? n - kSlots : 0));
      EXPECT_EQ(Count(events, "final wait"), 1);
    });
  }
}

// After a failed wait the trace still ends whole, and shows the workers that
// a wait saw end, each once, and no other.
TEST(TraceProof, FailedWaitsLeaveAWholeTraceOfTheWorkersSeenToEnd) {
  struct Case {
    Program program;
    std::string input;
    std::vector<port::test::Fault> faults;
    std::size_t workersSeen;
  };
  const Case cases[] = {
      // The first wait for a slot fails: branch_ledger gives up at once.
      {branch::BranchLedger, "1 1 0 1 1 1 2 1 3 1 4 1 5 1 6 1 0", {{port::test::Call::wait, 0}}, 0},
      // Both final waits fail after one slot wait: pooled shows that one.
      {PooledLedger, "1 2 3 4 0", {{port::test::Call::wait, 1}, {port::test::Call::wait, 2}}, 1},
      // The relay's wait fails once, the second wait sees its worker end.
      {RelayLedger, "5 6 0", {{port::test::Call::wait, 0}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    for (const std::uint64_t seed : Seeds(0, 10)) {
      tracedProgram = c.program;
      const SimRun run = RunAbandoning(SeededSchedule(seed), Traced, c.input, c.faults);
      EXPECT_NE(run.result.status, 0);
      std::vector<TraceEvent> events;
      const auto workers = CheckTrace(events);
      EXPECT_EQ(workers.size(), c.workersSeen);
    }
  }
}

}  // namespace
}  // namespace ledger::test
