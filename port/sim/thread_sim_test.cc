// The deterministic layer keeps the contract of port/thread.h and adds
// control: schedules that replay, every order of a small case, virtual time.
#include "port/sim/thread_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "port/thread.h"

namespace {

using port::sim::Mode;
using port::sim::Report;
using port::sim::Schedule;

// Ends at once and touches nothing shared, so only the order in which such workers end can differ
// between runs.
std::uint32_t Nothing(port::WorkerArg) { return 0; }

// Runs `body` once for every schedule of the case and returns the reports.
template <typename Body>
std::vector<Report> ExploreAll(Body body) {
  std::vector<Report> reports;
  // False is a promise that the main thread reads guarded data only when no worker can be writing
  // it. The bodies passed in keep it by reading after WaitAll; one that read earlier would need
  // true.
  port::sim::BeginExploring(false);
  while (port::sim::BeginNextExplored()) {
    body();
    // An ASSERT that fails inside a body returns from that body only, so the run is still ended
    // here and the next one can begin.
    reports.push_back(port::sim::End());
  }
  return reports;
}

// All three are created before any is released, so they have the ids 1 to 3, one more than their
// index, and compete from the start.
std::array<port::ThreadHandle, 3> StartThree(port::WorkerProc proc) {
  std::array<port::ThreadHandle, 3> hs{};
  for (std::size_t i = 0; i < hs.size(); ++i) {
    hs[i] = port::CreateSuspended(proc, i);
  }
  for (const port::ThreadHandle h : hs) {
    port::Resume(h);
  }
  return hs;
}

// Every worker must have ended or never have been released, since closing a running one stops the
// process.
void CloseAll(std::span<const port::ThreadHandle> hs) {
  for (const port::ThreadHandle h : hs) {
    port::CloseThread(h);
  }
}

TEST(SimWaitAny, ReturnsTheLowestEndedAndEveryEndOrderComesUp) {
  std::set<std::int64_t> firstResults;
  const auto reports = ExploreAll([] {
    const auto hs = StartThree(Nothing);
    ASSERT_GE(port::WaitAny(hs), 0);
    ASSERT_TRUE(port::WaitAll(hs));
    EXPECT_EQ(port::WaitAny(hs), 0);  // all ended now: the lowest
    CloseAll(hs);
  });
  for (const Report& r : reports) {
    // Each run makes two WaitAny calls. Only the first, made before WaitAll, can return something
    // other than 0.
    const port::sim::WaitAnyCall& first = r.waitAnys.front();
    ASSERT_TRUE(first.ended[static_cast<std::size_t>(first.result)]);
    // A result of 2 is right only if workers 0 and 1 had not ended when the call returned.
    for (std::int64_t i = 0; i < first.result; ++i) {
      EXPECT_FALSE(first.ended[static_cast<std::size_t>(i)]);
    }
    firstResults.insert(first.result);
    // No worker can end before the third is created, so the peak is 3 in every run.
    EXPECT_EQ(r.maxAlive, 3);
    EXPECT_EQ(r.unclosed, 0);
  }
  // Each index has to come up as the first result in some run, or the exploration has missed an
  // order of ends.
  EXPECT_EQ(firstResults, (std::set<std::int64_t>{0, 1, 2}));
}

// Made outside any run and shared by many tests, so every run must leave it free.
port::Lock counterLock;
// Outlives a run: a case that checks it sets it to 0 first.
std::int64_t counter = 0;

// The sleep between the read and the write is a point where others may run. The lock keeps them
// from reading the old value, and each hold takes 10 ms of virtual time.
std::uint32_t LockedAdd(port::WorkerArg) {
  counterLock.Enter();
  const std::int64_t seen = counter;
  port::SleepMs(10);
  counter = seen + 1;
  counterLock.Leave();
  return 0;
}

// The same update without the lock: if a second worker reads during the sleep, both see 0 and both
// write 1, so one update is lost.
std::uint32_t UnlockedAdd(port::WorkerArg) {
  const std::int64_t seen = counter;
  port::SleepMs(10);
  counter = seen + 1;
  return 0;
}

TEST(SimLock, EveryOrderOfEntryComesUpAndNoUpdateIsLost) {
  std::set<std::vector<std::int64_t>> orders;
  const auto reports = ExploreAll([] {
    counter = 0;
    const auto hs = StartThree(LockedAdd);
    ASSERT_TRUE(port::WaitAll(hs));
    // Read after WaitAll, when no worker is left to write, so the lock is not needed.
    EXPECT_EQ(counter, 3);
    CloseAll(hs);
  });
  for (const Report& r : reports) {
    orders.insert(r.lockEntries);
    EXPECT_EQ(r.elapsedMs, 30);  // three 10 ms holds, one after another
  }
  // Three workers that enter once each can do so in 3 x 2 x 1 = 6 orders, {2, 1, 3} being one of
  // them.
  EXPECT_EQ(orders.size(), 6u);
}

// Both the order of entry and the result of WaitAny depend on the schedule here. The counter is
// set back because the case is run many times over.
void ThreeLockedAddsAndAWaitForAny() {
  counter = 0;
  const auto hs = StartThree(LockedAdd);
  ASSERT_GE(port::WaitAny(hs), 0);
  ASSERT_TRUE(port::WaitAll(hs));
  CloseAll(hs);
}

TEST(SimExplore, EveryRunHasAPathOfItsOwnAndItsTextReplaysIt) {
  const auto reports = ExploreAll(ThreeLockedAddsAndAWaitForAny);
  std::set<std::vector<std::uint32_t>> paths;
  for (const Report& explored : reports) {
    const std::vector<std::uint32_t> path = port::sim::PathOf(explored);
    const std::string text = port::sim::PathText(path);
    SCOPED_TRACE(text);
    // The insertion reports false if an earlier run had the same path.
    EXPECT_TRUE(paths.insert(path).second);
    const std::optional<Schedule> replay = port::sim::ReplayOf(text);
    ASSERT_TRUE(replay.has_value());
    EXPECT_EQ(port::sim::Describe(*replay), "mode=explore path=" + text);
    port::sim::Begin(*replay);
    ThreeLockedAddsAndAWaitForAny();
    const Report again = port::sim::End();
    // The replay has to take the same choices, and then end in the same order of entry and the
    // same first wait result.
    EXPECT_EQ(port::sim::PathOf(again), path);
    EXPECT_EQ(again.lockEntries, explored.lockEntries);
    EXPECT_EQ(again.waitAnys.front().result, explored.waitAnys.front().result);
  }
}

TEST(SimExplore, ABoundStopsTheExplorationAndExploredSaysItIsIncomplete) {
  const auto all = ExploreAll(ThreeLockedAddsAndAWaitForAny);
  // Read before the next BeginExploring, while the counts are still those of the exploration just
  // finished.
  const port::sim::Exploration complete = port::sim::Explored();
  EXPECT_EQ(complete.runs, static_cast<std::int64_t>(all.size()));
  EXPECT_TRUE(complete.complete);

  // Two is less than the number of schedules: the order of entry alone has six.
  port::sim::BeginExploring(false, 2);
  std::int64_t runs = 0;
  while (port::sim::BeginNextExplored()) {
    ThreeLockedAddsAndAWaitForAny();
    port::sim::End();
    ++runs;
  }
  // The third call of BeginNextExplored returns false because of the bound, so the body ran twice.
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(port::sim::Explored().runs, 2);
  EXPECT_FALSE(port::sim::Explored().complete);
}

TEST(SimExplore, APathTextIsNumbersJoinedByDots) {
  struct Case {
    const char* text;
    // nullopt marks a text that must be refused. An empty path is a valid one, that of a run
    // without a choice.
    std::optional<std::vector<std::uint32_t>> path;
  };
  // The largest number a choice can hold. One more, 4294967296, has to be refused and not wrap
  // round to 0.
  const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
  const std::vector<Case> cases = {
      {"", std::vector<std::uint32_t>{}},
      {"0", std::vector<std::uint32_t>{0}},
      {"0.1.1.0", std::vector<std::uint32_t>{0, 1, 1, 0}},
      {"4294967295.12", std::vector<std::uint32_t>{max, 12}},
      {"4294967296", std::nullopt},
      {"0.", std::nullopt},
      {".0", std::nullopt},
      {"0..1", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 0", std::nullopt},
      {"0 ", std::nullopt},
      {"0,1", std::nullopt},
      {"x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Schedule> s = port::sim::ReplayOf(c.text);
    // Stops the test on a mismatch, so c.path is known to hold a value where it is read below.
    ASSERT_EQ(s.has_value(), c.path.has_value());
    if (s) {
      EXPECT_EQ(s->mode, Mode::explore);
      EXPECT_EQ(s->path, *c.path);
      // Writing the parsed path must give back the very same text.
      EXPECT_EQ(port::sim::PathText(s->path), c.text);
    }
  }
}

// Each seed gives one schedule, so the test needs no exact count, only that some of the 50 runs
// lose an update and some do not.
TEST(SimRandom, FindsTheLostUpdateOfAnUnlockedReadModifyWrite) {
  int lost = 0;
  for (std::uint64_t seed = 0; seed < 50; ++seed) {
    port::sim::Begin(port::sim::Seeded(Mode::random, seed));
    counter = 0;
    const auto hs = StartThree(UnlockedAdd);
    ASSERT_TRUE(port::WaitAll(hs));
    // Three adds without a loss give 3; anything less means that two workers read the same value.
    lost += counter < 3 ? 1 : 0;
    CloseAll(hs);
    port::sim::End();
  }
  EXPECT_GT(lost, 0);
  // Runs in which the three updates do not overlap must come up too, so not every seed may lose
  // one.
  EXPECT_LT(lost, 50);
}

TEST(SimReplay, TheSameSeedOrPathGivesTheSameRun) {
  for (const Mode mode : {Mode::pct, Mode::random}) {
    std::vector<Report> runs;
    for (int i = 0; i < 2; ++i) {
      // Both rounds begin from the same mode and seed, so nothing but the layer itself could make
      // them differ.
      port::sim::Begin(port::sim::Seeded(mode, 7));
      const auto hs = StartThree(LockedAdd);
      // The results of the waits are not needed here; they are compared through the reports.
      port::WaitAny(hs);
      port::WaitAll(hs);
      CloseAll(hs);
      runs.push_back(port::sim::End());
    }
    EXPECT_EQ(runs[0].lockEntries, runs[1].lockEntries);
    EXPECT_EQ(runs[0].waitAnys.front().result, runs[1].waitAnys.front().result);
    ASSERT_EQ(runs[0].choices.size(), runs[1].choices.size());
  }
}

std::array<port::Lock, 2> twoLocks;

// The argument is the index of the lock, so it must be 0 or 1.
std::uint32_t HoldOwnLock(port::WorkerArg which) {
  twoLocks[which].Enter();
  port::SleepMs(10);
  twoLocks[which].Leave();
  return 0;
}

TEST(SimTime, SleepsUnderOneLockAddUpAndUnderTwoOverlap) {
  struct Case {
    std::array<port::WorkerArg, 3> locks;
    std::int64_t elapsedMs;
  };
  // With locks {0, 1, 0}, the two holds of lock 0 follow one another and take 20 ms, while the
  // hold of lock 1 overlaps them; the longest chain counts, so 20 and not 30.
  for (const Case& c : {Case{{0, 0, 0}, 30}, Case{{0, 1, 0}, 20}, Case{{1, 1, 1}, 30}}) {
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
      port::sim::Begin(port::sim::Seeded(Mode::random, seed));
      std::array<port::ThreadHandle, 3> hs{};
      for (std::size_t i = 0; i < hs.size(); ++i) {
        hs[i] = port::CreateSuspended(HoldOwnLock, c.locks[i]);
        // Each worker is released as soon as it is made, so it may run before the next one exists.
        // The time must come out the same even so, for each of the 20 seeds.
        port::Resume(hs[i]);
      }
      port::WaitAll(hs);
      CloseAll(hs);
      EXPECT_EQ(port::sim::End().elapsedMs, c.elapsedMs);
    }
  }
}

// Sets no seed, since this mode has one schedule per case.
Schedule Timed() {
  Schedule timed;
  timed.mode = Mode::timed;
  return timed;
}

// Mode::timed: two workers hold one lock 10 ms each while the main thread
// reads the counter between its calls, before its sleep and after.
TEST(SimTimed, TheLeastClockGoesOnAndTiesGoToTheThreadCreatedFirst) {
  std::vector<Report> runs;
  // Two rounds of the same case, whose choices are compared below.
  for (int i = 0; i < 2; ++i) {
    port::sim::Begin(Timed());
    counter = 0;
    std::array<port::ThreadHandle, 2> hs{};
    for (std::size_t k = 0; k < hs.size(); ++k) {
      hs[k] = port::CreateSuspended(LockedAdd, k);
      port::Resume(hs[k]);
    }
    EXPECT_EQ(counter, 0);  // at clock 0 the main thread goes first
    // 15 lies between the ends of the two holds, so the main thread must come back after the first
    // update and before the second.
    port::SleepMs(15);
    EXPECT_EQ(counter, 1);  // the first hold ended at 10, the second ends at 20
    ASSERT_TRUE(port::WaitAll(hs));
    EXPECT_EQ(counter, 2);
    // The main thread was at 15; WaitAll moves it on to the later of the two ends.
    EXPECT_EQ(port::sim::NowMs(), 20);
    CloseAll(hs);
    runs.push_back(port::sim::End());
    EXPECT_EQ(runs.back().lockEntries, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(runs.back().elapsedMs, 20);
  }
  ASSERT_EQ(runs[0].choices.size(), runs[1].choices.size());
  // The picks are compared one by one, so even a different choice with the same outcome would
  // show.
  for (std::size_t i = 0; i < runs[0].choices.size(); ++i) {
    EXPECT_EQ(runs[0].choices[i].taken, runs[1].choices[i].taken) << "choice " << i;
  }
  EXPECT_EQ(port::sim::Describe(Timed()), "mode=timed");
}

std::uint32_t SleepThenLockedAdd(port::WorkerArg) {
  port::SleepMs(10);
  // Called as a plain function on the same thread: 10 ms of sleep and 10 ms of hold, so the worker
  // cannot end before 20.
  LockedAdd(0);
  return 0;
}

// A worker that sleeps 10 ms and then takes the lock, against a main thread
// that sleeps mainSleepMs and then reads under the same lock: the step at
// the smaller clock comes first, whatever order the threads were run in.
TEST(SimTimed, AStepAtASmallerClockComesBeforeALaterOne) {
  struct Case {
    std::int32_t mainSleepMs;
    std::int64_t seenByMain;
    // The main thread's entries count too, under id 0: {0, 1} means that it held the lock before
    // the worker did.
    std::vector<std::int64_t> lockEntries;
    std::int64_t elapsedMs;
  };
  const std::vector<Case> cases = {
      {5, 0, {0, 1}, 20},   // main at 5 holds first; the worker waits, then holds to 20
      {10, 0, {0, 1}, 20},  // equal clocks: the main thread was created first
      {15, 1, {1, 0}, 20},  // the worker holds from 10 to 20: main waits for it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mainSleepMs);
    port::sim::Begin(Timed());
    counter = 0;
    const port::ThreadHandle h = port::CreateSuspended(SleepThenLockedAdd, 0);
    port::Resume(h);
    port::SleepMs(c.mainSleepMs);
    counterLock.Enter();
    // Read under the lock, as the worker may be halfway through its own update. With a sleep of
    // 15, the main thread gets the lock at 20, when the counter is already 1.
    const std::int64_t seen = counter;
    counterLock.Leave();
    ASSERT_TRUE(port::WaitOne(h));
    port::CloseThread(h);
    const Report r = port::sim::End();
    EXPECT_EQ(seen, c.seenByMain);
    EXPECT_EQ(r.lockEntries, c.lockEntries);
    // In each case the worker's end at 20 is the latest time reached, and the wait carries it to
    // the main thread.
    EXPECT_EQ(r.elapsedMs, c.elapsedMs);
  }
}

// A global, so the test that reads it and the watch that fills it share it; a test clears it
// before it starts.
std::vector<port::sim::Step> watched;

// Needs no lock: the thread that calls it has the turn, so no two calls overlap.
void Watched(void*, const port::sim::Step& step) { watched.push_back(step); }

// Two workers that each hold one lock 10 ms, waited for with WaitAny and
// WaitAll: the whole narration of one run on a path.
void TwoHoldsWatched() {
  counter = 0;
  std::array<port::ThreadHandle, 2> hs{};
  for (std::size_t k = 0; k < hs.size(); ++k) {
    hs[k] = port::CreateSuspended(LockedAdd, k);
  }
  for (const port::ThreadHandle h : hs) {
    port::Resume(h);
  }
  // The results are left unused because the watch is told them, as the last but one field of a
  // step.
  port::WaitAny(hs);
  port::WaitAll(hs);
  CloseAll(hs);
}

TEST(SimStepWatch, TellsEveryCallInTheOrderTheRunMadeIt) {
  using port::sim::Call;
  using port::sim::Step;
  struct Case {
    const char* name;
    Schedule schedule;
    std::vector<Step> steps;
  };
  // Worker 2 runs first on the path: released, it holds the lock from 0 to
  // 10 and ends before worker 1 starts, which waits for the lock until 10.
  const Schedule onPath = *port::sim::ReplayOf("0.2.0.1");
  const std::vector<Step> pathSteps = {
      {0, Call::create, 1, 0},           {0, Call::create, 2, 0}, {0, Call::resume, 1, 0},
      {0, Call::resume, 2, 0},           {2, Call::start, 0, 0},  {2, Call::enter, 1, 0},
      {2, Call::sleep, 10, 10},          {2, Call::leave, 1, 10}, {2, Call::end, 0, 10},
      {0, Call::waitAny, 1, 10, {2}},    {1, Call::start, 0, 0},  {1, Call::enter, 1, 10},
      {1, Call::sleep, 10, 20},          {1, Call::leave, 1, 20}, {1, Call::end, 0, 20},
      {0, Call::waitAll, 1, 20, {1, 2}}, {0, Call::close, 1, 20}, {0, Call::close, 2, 20},
  };
  // Timed, both start at 0: worker 1 takes the lock, worker 2 waits for it
  // until 10, and the main thread's WaitAny returns at 10 before it goes on.
  const std::vector<Step> timedSteps = {
      {0, Call::create, 1, 0},        {0, Call::create, 2, 0},
      {0, Call::resume, 1, 0},        {0, Call::resume, 2, 0},
      {1, Call::start, 0, 0},         {1, Call::enter, 1, 0},
      {1, Call::sleep, 10, 10},       {2, Call::start, 0, 0},
      {1, Call::leave, 1, 10},        {1, Call::end, 0, 10},
      {0, Call::waitAny, 0, 10, {1}}, {2, Call::enter, 1, 10},
      {2, Call::sleep, 10, 20},       {2, Call::leave, 1, 20},
      {2, Call::end, 0, 20},          {0, Call::waitAll, 1, 20, {1, 2}},
      {0, Call::close, 1, 20},        {0, Call::close, 2, 20},
  };
  for (const Case& c :
       {Case{"path 0.2.0.1", onPath, pathSteps}, Case{"timed", Timed(), timedSteps}}) {
    SCOPED_TRACE(c.name);
    watched.clear();
    port::sim::SetStepWatch(Watched, nullptr);
    port::sim::Begin(c.schedule);
    TwoHoldsWatched();
    port::sim::End();
    port::sim::SetStepWatch(nullptr, nullptr);
    ASSERT_EQ(watched.size(), c.steps.size());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& got = watched[i];
      const Step& want = c.steps[i];
      EXPECT_EQ(std::tie(got.thread, got.call, got.other, got.clockMs, got.ended),
                std::tie(want.thread, want.call, want.other, want.clockMs, want.ended))
          << "step " << i;
    }
  }
  // Removed, it tells nothing more.
  watched.clear();
  port::sim::Begin(onPath);
  TwoHoldsWatched();
  port::sim::End();
  EXPECT_TRUE(watched.empty());
}

// A failed creation, a failed wait and a lock's numbers in order of first
// Enter (not of set-up) are told as such.
port::Lock laterLock;

// Enters laterLock first, though counterLock was made first, so laterLock has to be told as 1 and
// counterLock as 2. They are left in reverse order.
std::uint32_t EnterBoth(port::WorkerArg) NO_THREAD_SAFETY_ANALYSIS {
  laterLock.Enter();
  counterLock.Enter();
  counterLock.Leave();
  laterLock.Leave();
  return 0;
}

// Fails only the first wait since the hook was set; creations go through.
bool FailFirstWait(port::Op op, std::uint64_t index) { return op == port::Op::wait && index == 0; }

TEST(SimStepWatch, TellsFailuresAndNumbersLocksByFirstEnter) {
  using port::sim::Call;
  watched.clear();
  port::SetFaultHook(FailFirstWait);
  port::sim::SetStepWatch(Watched, nullptr);
  port::sim::Begin({});
  EXPECT_EQ(port::CreateSuspended(nullptr, 0), nullptr);
  const port::ThreadHandle h = port::CreateSuspended(EnterBoth, 0);
  port::Resume(h);
  EXPECT_FALSE(port::WaitOne(h));
  EXPECT_TRUE(port::WaitOne(h));
  port::CloseThread(h);
  port::CloseThread(nullptr);
  port::sim::End();
  port::sim::SetStepWatch(nullptr, nullptr);
  port::SetFaultHook(nullptr);
  std::vector<std::pair<Call, std::int64_t>> told;
  for (const port::sim::Step& s : watched) {
    told.emplace_back(s.call, s.other);
  }
  EXPECT_EQ(told, (std::vector<std::pair<Call, std::int64_t>>{{Call::create, 0},
                                                              {Call::create, 1},
                                                              {Call::resume, 1},
                                                              {Call::waitOne, 0},
                                                              {Call::start, 0},
                                                              {Call::enter, 1},
                                                              {Call::enter, 2},
                                                              {Call::leave, 2},
                                                              {Call::leave, 1},
                                                              {Call::end, 0},
                                                              {Call::waitOne, 1},
                                                              {Call::close, 1},
                                                              {Call::close, 0}}));
  // The failed wait carried no worker's end; the one that succeeded, its worker's.
  EXPECT_TRUE(watched[3].ended.empty());
  EXPECT_EQ(watched[10].ended, std::vector<std::int64_t>{1});
}

// Counts the procedures that really ran; the test sets it to 0 before its run.
std::atomic<int> ran{0};

std::uint32_t Count(port::WorkerArg) {
  ran.fetch_add(1);
  return 0;
}

TEST(SimEnd, RunsReleasedWorkersLeftBehindAndNeverTheUnreleased) {
  ran = 0;
  port::sim::Begin({});
  const port::ThreadHandle released = port::CreateSuspended(Count, 0);
  const port::ThreadHandle closedUnreleased = port::CreateSuspended(Count, 0);
  port::CreateSuspended(Count, 0);  // never released, never closed
  port::Resume(released);
  port::CloseThread(closedUnreleased);
  // Until here the main thread could always go on and was picked first, so the released worker has
  // still to run when End begins.
  const Report r = port::sim::End();
  EXPECT_EQ(ran.load(), 1);
  // The released worker and the one whose handle was dropped; the third was closed.
  EXPECT_EQ(r.unclosed, 2);
  // All three existed before any ended, and unreleased workers count as alive.
  EXPECT_EQ(r.maxAlive, 3);
}

// A run on fibers holds the layer's mutex from Begin to End; one that never
// ended must not keep it from the real threads of the next run.
TEST(SimEnd, ARunOnThreadsAfterARunOnFibersLeftUnendedHandsOver) {
  Schedule onFibers;
  onFibers.ownThreads = false;
  port::sim::Begin(onFibers);  // no worker, and no End
  port::sim::Begin({});
  const auto hs = StartThree(Nothing);
  EXPECT_TRUE(port::WaitAll(hs));
  CloseAll(hs);
  const Report r = port::sim::End();
  EXPECT_EQ(r.created, (std::vector<std::int64_t>{1, 2, 3}));
}

// Every question put to the hook below, in order, with the index it was given.
std::vector<std::pair<port::Op, std::uint64_t>> asked;

// Notes the question before answering it, so calls that are let through are recorded as well.
bool FailSecondCreateAndFirstWait(port::Op op, std::uint64_t index) {
  asked.emplace_back(op, index);
  return (op == port::Op::create && index == 1) || (op == port::Op::wait && index == 0);
}

TEST(SimFaults, TheHookIsAskedPerOperationAndItsAnswerHolds) {
  asked.clear();
  // Set before Begin, and the counts start from 0 here.
  port::SetFaultHook(FailSecondCreateAndFirstWait);
  port::sim::Begin({});
  const port::ThreadHandle a = port::CreateSuspended(Nothing, 0);
  EXPECT_EQ(port::CreateSuspended(Nothing, 0), nullptr);
  ASSERT_NE(a, nullptr);
  port::Resume(a);
  EXPECT_FALSE(port::WaitOne(a));
  // The same handle again: the failed wait changed nothing for the worker, and this one has index
  // 1 and goes through.
  EXPECT_TRUE(port::WaitOne(a));
  const std::array<port::ThreadHandle, 1> one{a};
  // A worker that has ended can be waited for as often as wanted until it is closed.
  EXPECT_EQ(port::WaitAny(one), 0);
  EXPECT_TRUE(port::WaitAll(one));
  port::CloseThread(a);
  port::SetFaultHook(nullptr);
  const Report r = port::sim::End();
  // The failed creation is reported as 0 in its place.
  EXPECT_EQ(r.created, (std::vector<std::int64_t>{1, 0}));
  using port::Op;
  // The three kinds of wait share one count, 0 to 3, separate from that of the creations. Resume
  // and CloseThread ask nothing.
  EXPECT_EQ(asked, (std::vector<std::pair<Op, std::uint64_t>>{{Op::create, 0},
                                                              {Op::create, 1},
                                                              {Op::wait, 0},
                                                              {Op::wait, 1},
                                                              {Op::wait, 2},
                                                              {Op::wait, 3}}));
}

TEST(SimFaults, NullAndEmptySetsFailAsOnRealThreads) {
  port::sim::Begin({});
  const std::array<port::ThreadHandle, 1> null{nullptr};
  EXPECT_FALSE(port::WaitOne(nullptr));
  // With nothing to wait for, no worker can be the first to end, so this fails, while WaitAll of
  // an empty set below holds at once.
  EXPECT_EQ(port::WaitAny({}), port::kWaitFailed);
  EXPECT_EQ(port::WaitAny(null), port::kWaitFailed);
  EXPECT_FALSE(port::WaitAll(null));
  EXPECT_TRUE(port::WaitAll({}));
  EXPECT_EQ(port::CreateSuspended(nullptr, 0), nullptr);
  port::sim::End();
}

// Misuse on purpose, hidden from the static analysis that would refuse it.
std::uint32_t LeaveUnheld(port::WorkerArg) NO_THREAD_SAFETY_ANALYSIS {
  // The worker has entered no lock, so Leave finds another holder or none and stops the process.
  counterLock.Leave();
  return 0;
}

void WaitForUnreleased() {
  port::sim::Begin(port::sim::Seeded(Mode::pct, 99));
  const port::ThreadHandle h = port::CreateSuspended(Nothing, 0);
  // The worker was never released, so it cannot end and the main thread cannot go on: no thread is
  // left to pick.
  port::WaitOne(h);
}

void CloseRunning() {
  port::sim::Begin({});
  const port::ThreadHandle h = port::CreateSuspended(LockedAdd, 0);
  port::Resume(h);
  port::CloseThread(h);  // explore runs the main thread on: h has not ended
}

void LeaveWithoutHolding() {
  port::sim::Begin({});
  const port::ThreadHandle h = port::CreateSuspended(LeaveUnheld, 0);
  port::Resume(h);
  // The wait blocks the main thread, so the worker gets its turn and makes the call.
  port::WaitOne(h);
}

void UseAfterClose() {
  port::sim::Begin({});
  const port::ThreadHandle h = port::CreateSuspended(Nothing, 0);
  // An unreleased worker may be closed; the handle is then marked, and Resume stops on that mark.
  port::CloseThread(h);
  port::Resume(h);
}

TEST(SimMisuseDeathTest, StopsAtOnceNamingTheSchedule) {
  // In this style the child process runs the test program again up to the statement, instead of
  // going on from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern asks for the mode and the seed as well, since a message without them could not be
  // replayed.
  EXPECT_DEATH(WaitForUnreleased(), "deadlock.*replay: mode=pct seed=99");
  EXPECT_DEATH(CloseRunning(), "not ended.*replay: mode=explore");
  EXPECT_DEATH(LeaveWithoutHolding(), "does not hold it");
  EXPECT_DEATH(UseAfterClose(), "after CloseThread");
}

// Each worker of a case holds one of two locks 10 ms; Enter's results and
// the order of the holds are noted.
std::array<port::Lock, 2> caseLocks;
// One entry per worker, each written by that worker alone and read after WaitAll.
std::array<bool, 3> enterWaited{};
// Workers under different locks append to it; it needs no lock of its own because the layer lets
// only one thread run at a time.
std::vector<port::WorkerArg> holdOrder;

// The argument packs two numbers as worker * 2 + lock: 3 is worker 1 on lock 1, and 4 is worker 2
// on lock 0.
std::uint32_t NotedHold(port::WorkerArg packed) {
  const port::WorkerArg worker = packed / 2;
  port::Lock& lock = caseLocks[packed % 2];
  enterWaited[worker] = lock.Enter();
  // Appended once the lock is held, so for each lock the order is that of getting it, not of
  // asking.
  holdOrder.push_back(packed);
  port::SleepMs(10);
  lock.Leave();
  return 0;
}

TEST(SimLock, EnterSaysThatAWorkerWaitedExactlyWhenAnotherHeldItsLockFirst) {
  // Released together, every worker but the first on each lock finds it
  // held (in the order run, or in virtual time), whatever the schedule.
  for (const std::array<port::WorkerArg, 3> locks :
       {std::array<port::WorkerArg, 3>{0, 0, 0}, {0, 1, 0}, {0, 1, 1}}) {
    // Neither begins nor ends a run, so the exploration and the seeded runs below can share it.
    const auto check = [&] {
      holdOrder.clear();
      std::array<port::ThreadHandle, 3> hs{};
      for (std::size_t i = 0; i < hs.size(); ++i) {
        hs[i] = port::CreateSuspended(NotedHold, i * 2 + locks[i]);
      }
      for (const port::ThreadHandle h : hs) {
        port::Resume(h);
      }
      ASSERT_TRUE(port::WaitAll(hs));
      CloseAll(hs);
      // Goes through the holds in order: the first on a lock must not have waited, each later one
      // must have. With locks {0, 1, 0} and the order 4, 3, 0, workers 2 and 1 did not wait and
      // worker 0 did.
      std::array<bool, 2> lockSeen{};
      for (const port::WorkerArg packed : holdOrder) {
        EXPECT_EQ(enterWaited[packed / 2], lockSeen[packed % 2]) << "worker " << packed / 2;
        lockSeen[packed % 2] = true;
      }
    };
    ExploreAll(check);
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
      // Even seeds run under pct and odd ones under random, ten of each for every set of locks.
      port::sim::Begin(port::sim::Seeded(seed % 2 == 0 ? Mode::pct : Mode::random, seed));
      check();
      port::sim::End();
    }
  }
}

TEST(SimTime, EachThreadReadsItsOwnVirtualClock) {
  // Static, so the lambda below can write to it without a capture.
  static std::array<std::int64_t, 2> seen{};
  port::sim::Begin({});
  EXPECT_EQ(port::sim::NowMs(), 0);
  const port::ThreadHandle h = port::CreateSuspended(
      [](port::WorkerArg) -> std::uint32_t {
        seen[0] = port::sim::NowMs();
        port::SleepMs(25);
        seen[1] = port::sim::NowMs();
        return 0;
      },
      0);
  port::Resume(h);
  EXPECT_EQ(port::sim::NowMs(), 0);  // the worker's sleep is not the main thread's
  ASSERT_TRUE(port::WaitOne(h));
  EXPECT_EQ(port::sim::NowMs(), 25);  // the wait carries its end across
  // 25 ms are 25,000,000 ns: both functions read the same clock.
  EXPECT_EQ(port::sim::VirtualNs(), 25'000'000);
  port::CloseThread(h);
  port::sim::End();
  // The worker's clock began at 0, the time of its release, and its own sleep moved it to 25.
  EXPECT_EQ(seen, (std::array<std::int64_t, 2>{0, 25}));
}

}  // namespace
