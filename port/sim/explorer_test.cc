// The explorer on synthetic threads: each a list of steps, each step the
// resources it touches. As in the thread layer, a worker's step that touches
// its own release waits for another thread's step that touches it (the
// Resume), and a step that touches another worker's end waits for that
// worker's step that touches it (its last). Every schedule of such a case
// can be listed, so the runs explored can be held against all of them: one
// run for each class of schedules that differ only in the order of
// conflicting steps, none twice.
#include "port/sim/explorer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace port::sim {
namespace {

using Step = std::vector<Touched>;
using Thread = std::vector<Step>;  // thread 0 is the main thread

constexpr Touched Lock(std::int64_t id) { return {Resource::lock, id}; }
constexpr Touched End(std::int64_t id) { return {Resource::end, id}; }
constexpr Touched Release(std::int64_t id) { return {Resource::release, id}; }

// The thread of each step, in the order the steps ran.
using Order = std::vector<std::int64_t>;

struct ExploredRun {
  Order order;
  bool redundant = false;
};

// Whether thread t's step `step` can run once the first next[u] steps of
// each thread u have.
bool Enabled(const std::vector<Thread>& threads, const std::vector<std::size_t>& next,
             std::size_t t, const Step& step) {
  const auto ranBy = [&](Touched what, auto byThread) {
    for (std::size_t u = 0; u < threads.size(); ++u) {
      for (std::size_t k = 0; k < next[u]; ++k) {
        const Step& done = threads[u][k];
        if (byThread(u) && std::find(done.begin(), done.end(), what) != done.end()) {
          return true;
        }
      }
    }
    return false;
  };
  return std::all_of(step.begin(), step.end(), [&](const Touched& x) {
    const auto w = static_cast<std::size_t>(x.id);
    if (x.resource == Resource::release && w == t) {
      return ranBy(x, [w](std::size_t u) { return u != w; });
    }
    if (x.resource == Resource::end && w != t) {
      return ranBy(x, [w](std::size_t u) { return u == w; });
    }
    return true;
  });
}

std::vector<std::int64_t> Ready(const std::vector<Thread>& threads,
                                const std::vector<std::size_t>& next) {
  std::vector<std::int64_t> ready;
  for (std::size_t t = 0; t < threads.size(); ++t) {
    if (next[t] < threads[t].size() && Enabled(threads, next, t, threads[t][next[t]])) {
      ready.push_back(static_cast<std::int64_t>(t));
    }
  }
  return ready;
}

std::vector<ExploredRun> ExploreAll(Explorer& explorer, const std::vector<Thread>& threads) {
  std::vector<ExploredRun> runs;
  std::int64_t redundantSoFar = 0;
  for (;;) {
    const bool more = explorer.BeginRun();
    // A run is counted redundant when the next one is asked for.
    if (!runs.empty()) {
      runs.back().redundant = explorer.Counts().redundant > redundantSoFar;
      redundantSoFar = explorer.Counts().redundant;
    }
    if (!more) {
      return runs;
    }
    std::vector<std::size_t> next(threads.size(), 0);
    ExploredRun run;
    for (auto ready = Ready(threads, next); !ready.empty(); ready = Ready(threads, next)) {
      const std::optional<std::size_t> at = explorer.Choose(ready);
      if (!at.has_value()) {
        ADD_FAILURE() << "the explorer refused a point of a deterministic case";
        return runs;
      }
      const auto t = static_cast<std::size_t>(ready[*at]);
      for (const Touched& touched : threads[t][next[t]++]) {
        explorer.Touch(touched.resource, touched.id);
      }
      run.order.push_back(ready[*at]);
    }
    explorer.EndRun();
    runs.push_back(std::move(run));
  }
}

// What two steps of different threads may not swap: a resource in common,
// or the main thread's unlocked read beside a locked step.
bool Conflict(const std::vector<Thread>& threads, bool mainReadsGuarded,
              std::pair<std::size_t, std::size_t> a, std::pair<std::size_t, std::size_t> b) {
  const Step& x = threads[a.first][a.second];
  const Step& y = threads[b.first][b.second];
  const auto locks = [](const Step& s) {
    return std::any_of(s.begin(), s.end(),
                       [](const Touched& t) { return t.resource == Resource::lock; });
  };
  if (mainReadsGuarded && (a.first == 0 || b.first == 0) && (locks(x) || locks(y))) {
    return true;
  }
  return std::any_of(x.begin(), x.end(), [&y](const Touched& t) {
    return std::find(y.begin(), y.end(), t) != y.end();
  });
}

// The class of an order: which of each two conflicting steps came first.
using Class =
    std::set<std::pair<std::pair<std::size_t, std::size_t>, std::pair<std::size_t, std::size_t>>>;

Class ClassOf(const std::vector<Thread>& threads, bool mainReadsGuarded, const Order& order) {
  std::vector<std::pair<std::size_t, std::size_t>> steps;  // (thread, its k-th step)
  std::vector<std::size_t> count(threads.size(), 0);
  for (const std::int64_t t : order) {
    const auto u = static_cast<std::size_t>(t);
    steps.emplace_back(u, count[u]++);
  }
  Class c;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    for (std::size_t j = i + 1; j < steps.size(); ++j) {
      if (steps[i].first != steps[j].first &&
          Conflict(threads, mainReadsGuarded, steps[i], steps[j])) {
        c.emplace(steps[i], steps[j]);
      }
    }
  }
  return c;
}

// Every order of the threads' steps, each thread's in program order.
void AllOrders(const std::vector<Thread>& threads, std::vector<std::size_t>& next, Order& order,
               std::vector<Order>& out) {
  const auto ready = Ready(threads, next);
  if (ready.empty()) {
    out.push_back(order);
  }
  for (const std::int64_t t : ready) {
    ++next[static_cast<std::size_t>(t)];
    order.push_back(t);
    AllOrders(threads, next, order, out);
    order.pop_back();
    --next[static_cast<std::size_t>(t)];
  }
}

std::set<Class> AllClasses(const std::vector<Thread>& threads, bool mainReadsGuarded) {
  std::vector<std::size_t> next(threads.size(), 0);
  Order order;
  std::vector<Order> orders;
  AllOrders(threads, next, order, orders);
  std::set<Class> classes;
  for (const Order& o : orders) {
    classes.insert(ClassOf(threads, mainReadsGuarded, o));
  }
  return classes;
}

struct ExploreCase {
  std::string what;
  std::vector<Thread> threads;
  bool mainReadsGuarded;
  std::size_t classes;  // counted by hand
};

// The main thread releases two workers, each entering one lock, and waits
// for both.
const std::vector<Thread> kReleaseTwoWaitForBoth = {{{Release(1)}, {Release(2)}, {End(1), End(2)}},
                                                    {{Release(1), Lock(1)}, {End(1)}},
                                                    {{Release(2), Lock(1)}, {End(2)}}};

const std::vector<ExploreCase>& Cases() {
  static const std::vector<ExploreCase> cases = {
      {"two independent steps", {{}, {{Lock(1)}}, {{Lock(2)}}}, false, 1},
      {"two conflicting steps", {{}, {{Lock(1)}}, {{Lock(1)}}}, false, 2},
      {"three lock entries on one lock", {{}, {{Lock(1)}}, {{Lock(1)}}, {{Lock(1)}}}, false, 6},
      {"a lock and a worker's end of the same number", {{}, {{Lock(1)}}, {{End(1)}}}, false, 1},
      {"the main thread's step beside a locked step", {{{}}, {{Lock(1)}}}, true, 2},
      {"the same, the main thread reading nothing guarded", {{{}}, {{Lock(1)}}}, false, 1},
      // Two threads that take the same two locks one after the other: the
      // order of the first entries and of the second ones, each way (2 x 2).
      {"two threads over two locks",
       {{}, {{Lock(1)}, {Lock(2)}}, {{Lock(1)}, {Lock(2)}}},
       false,
       4},
      // A release orders the worker's step after the main thread's; its lock
      // still races with the other worker's.
      {"a race behind a release", {{{Release(1)}}, {{Release(1), Lock(1)}}, {{Lock(1)}}}, false, 2},
      // The workers' steps race over the lock; with mainReadsGuarded the
      // main thread's release of the second races with the first's lock.
      {"release two, wait for both", kReleaseTwoWaitForBoth, false, 2},
      {"the same, the main thread reading guarded data", kReleaseTwoWaitForBoth, true, 3},
      // The entries of lock 1 in any of 6 orders, those of lock 2 either
      // way, except that 2 before 1 on lock 2 (a2 before b1) puts the first
      // thread's entry of lock 1 before the second's: 6 + 3.
      {"three threads, two steps each, over two locks",
       {{}, {{Lock(1)}, {Lock(2)}}, {{Lock(2)}, {Lock(1)}}, {{Lock(1)}, {}}},
       false,
       9},
  };
  return cases;
}

// Explores the case and checks its runs against every schedule of it.
void ExpectEveryClassOnce(const std::vector<Thread>& threads, bool mainReadsGuarded) {
  const std::set<Class> all = AllClasses(threads, mainReadsGuarded);
  Explorer explorer(mainReadsGuarded);
  const std::vector<ExploredRun> runs = ExploreAll(explorer, threads);
  std::set<Class> explored;
  std::set<Order> orders;
  for (const ExploredRun& run : runs) {
    EXPECT_TRUE(orders.insert(run.order).second) << "a schedule run twice";
    const Class cls = ClassOf(threads, mainReadsGuarded, run.order);
    if (run.redundant) {
      EXPECT_TRUE(explored.contains(cls)) << "a redundant run of a class not run before";
    } else {
      EXPECT_TRUE(explored.insert(cls).second) << "a class run twice";
    }
  }
  EXPECT_EQ(explored, all);
  const Exploration counts = explorer.Counts();
  EXPECT_EQ(counts.runs, static_cast<std::int64_t>(runs.size()));
  EXPECT_EQ(counts.runs - counts.redundant, static_cast<std::int64_t>(all.size()));
  EXPECT_TRUE(counts.complete);
}

TEST(Explorer, RunsEveryClassOfSchedulesOnceAndNoOther) {
  for (const ExploreCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(AllClasses(c.threads, c.mainReadsGuarded).size(), c.classes);  // as counted by hand
    ExpectEveryClassOnce(c.threads, c.mainReadsGuarded);
  }
}

// A main thread that releases up to three workers and may wait for some of
// them at the end; each step may enter and leave one of two locks.
std::vector<Thread> RandomCase(std::mt19937_64& random) {
  const auto chance = [&random](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
  };
  const auto maybeLock = [&](Step& step) {
    if (chance(60)) {
      step.push_back(Lock(chance(50) ? 1 : 2));
    }
  };
  const auto workers = std::uniform_int_distribution<std::int64_t>(1, 3)(random);
  std::vector<Thread> threads(static_cast<std::size_t>(workers) + 1);
  Step wait;
  for (std::int64_t w = 1; w <= workers; ++w) {
    Thread& worker = threads[static_cast<std::size_t>(w)];
    worker.resize(chance(50) ? 1 : 2);
    for (Step& step : worker) {
      maybeLock(step);
    }
    if (chance(75)) {
      worker.front().push_back(Release(w));
      threads[0].push_back({Release(w)});
      maybeLock(threads[0].back());
    }
    worker.back().push_back(End(w));
    if (chance(50)) {
      wait.push_back(End(w));
    }
  }
  if (!wait.empty()) {
    threads[0].push_back(wait);
  }
  return threads;
}

TEST(Explorer, RunsEveryClassOnceInRandomCases) {
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 300; ++i) {
    const std::vector<Thread> threads = RandomCase(random);
    const bool mainReadsGuarded = i % 2 == 0;
    SCOPED_TRACE("random case " + std::to_string(i));
    ExpectEveryClassOnce(threads, mainReadsGuarded);
    if (HasFailure()) {
      return;
    }
  }
}

const std::vector<Thread> kThreeOnOneLock = {{}, {{Lock(1)}}, {{Lock(1)}}, {{Lock(1)}}};

TEST(Explorer, ABoundCutsTheExplorationShortAndSaysSo) {
  Explorer unbounded;
  const std::int64_t needed =
      static_cast<std::int64_t>(ExploreAll(unbounded, kThreeOnOneLock).size());

  Explorer justEnough(true, needed);
  ExploreAll(justEnough, kThreeOnOneLock);
  EXPECT_TRUE(justEnough.Counts().complete);

  Explorer cut(true, needed - 1);
  EXPECT_EQ(static_cast<std::int64_t>(ExploreAll(cut, kThreeOnOneLock).size()), needed - 1);
  EXPECT_EQ(cut.Counts().runs, needed - 1);
  EXPECT_FALSE(cut.Counts().complete);
  EXPECT_FALSE(cut.BeginRun());  // and stays over

  Explorer none(true, 0);
  EXPECT_FALSE(none.BeginRun());
  EXPECT_EQ(none.Counts().runs, 0);
  EXPECT_FALSE(none.Counts().complete);
}

TEST(Explorer, ARunThatLeavesTheCourseItReplaysIsRefused) {
  Explorer explorer;
  EXPECT_EQ(explorer.Choose(std::vector<std::int64_t>{1, 2}), std::nullopt);  // before a run
  ASSERT_TRUE(explorer.BeginRun());
  const std::vector<std::int64_t> both = {1, 2};
  const std::vector<std::int64_t> second = {2};
  EXPECT_EQ(explorer.Choose(both), 0u);
  explorer.Touch(Resource::lock, 1);
  EXPECT_EQ(explorer.Choose(second), 0u);
  explorer.Touch(Resource::lock, 1);
  explorer.EndRun();
  // The next run replays the first point to take 2 there: a point with
  // other threads ready is not the one it replays.
  ASSERT_TRUE(explorer.BeginRun());
  EXPECT_EQ(explorer.Choose(second), std::nullopt);
}

TEST(Explorer, ACaseWithoutChoicesRunsOnce) {
  Explorer explorer;
  EXPECT_EQ(ExploreAll(explorer, {{{Lock(1)}, {Lock(1)}}}).size(), 1u);
  EXPECT_FALSE(explorer.BeginRun());
  EXPECT_EQ(explorer.Counts().runs, 1);
  EXPECT_TRUE(explorer.Counts().complete);
}

}  // namespace
}  // namespace port::sim
