// The thread layer on a deterministic scheduler, for tests (see
// port/sim/thread_sim.h). Workers run on real threads, but one thread
// at a time holds the right to run: it passes it on, under one mutex, to
// the thread the schedule picks, and waits until it is handed back. So
// everything a program does between two calls into the layer happens
// without any other thread running, and the same schedule gives the same
// run.
#include "port/sim/thread_sim.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <semaphore>
#include <thread>
#include <unordered_map>

#include "port/thread.h"

namespace port {
namespace {

// The turn to run, handed to one thread: a binary semaphore of its own. On
// Linux std::binary_semaphore waits on a futex and hands over fastest; where
// libstdc++ has no futex its waits can miss a release (seen under MinGW-w64
// with GCC 12), so there it is a flag under a mutex.
#if defined(__linux__)
class Turn {
 public:
  void Give() { given_.release(); }
  void Take() { given_.acquire(); }

 private:
  std::binary_semaphore given_{0};
};
#else
class Turn {
 public:
  void Give() {
    {
      const std::lock_guard<std::mutex> hold(mu_);
      given_ = true;
    }
    cv_.notify_one();
  }
  void Take() {
    std::unique_lock<std::mutex> hold(mu_);
    cv_.wait(hold, [this] { return given_; });
    given_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool given_ = false;
};
#endif

// What keeps a thread from going on.
enum class Block { none, lock, waitAny, waitAll, drain };

struct Actor {
  std::int64_t id = 0;  // 0: the main thread
  Turn turn;
  Block block = Block::none;
  const Lock* lock = nullptr;             // Block::lock
  std::vector<const Thread*> waitingFor;  // Block::waitAny, Block::waitAll
  std::int64_t clock = 0;                 // virtual ms
  std::int64_t priority = 0;              // Mode::pct
  // Has done nothing another thread can see since it last got the turn at
  // a point where it could have been held back.
  bool fresh = false;
};

struct LockState {
  // Numbered in order of set-up within a run (negative outside runs), so
  // that the same lock has the same number in every run of a case.
  std::int64_t id = 0;
  const Actor* holder = nullptr;
  std::int64_t releasedAt = 0;
  std::int64_t entries = 0;  // how often it was taken, for Enter's result
};

}  // namespace

struct Thread {
  Actor actor;
  WorkerProc proc = nullptr;
  WorkerArg arg = 0;
  bool released = false;
  bool ended = false;
  bool cancelled = false;  // closed before it was released: never runs
  bool closed = false;
  bool finished = false;  // its thread is done with it
  std::int64_t endClock = 0;
};

namespace {

// Where a running thread may hand over.
enum class Point { create, resume, wait, close, sleep, enter, leave, end, drain };

// A thread that runs one worker after another: starting a thread per
// worker would cost more than whole runs of a small case.
struct PoolThread {
  std::condition_variable assigned;
  Thread* job = nullptr;
};

struct Sim {
  std::mutex mu;
  std::vector<PoolThread*> idle;
  std::condition_variable finished;
  sim::Explorer explorer;  // BeginExploring's; in a run between BeginNextExplored and End
  Actor main;
  Actor* running = &main;
  // Every handle of the run, in creation order; freed by End, so that a
  // handle used after CloseThread is caught rather than reused.
  std::vector<Thread*> threads;
  std::vector<Thread*> live;  // created, not ended, not cancelled
  sim::Schedule schedule;
  std::string description = "mode=explore path=";
  std::mt19937_64 rng;
  std::vector<std::int64_t> changeSteps;
  std::int64_t steps = 0;
  std::int64_t lowPriority = -1;
  std::size_t pathPos = 0;
  std::int64_t nextId = 1;
  bool inRun = false;
  std::int64_t runLocks = 0;
  std::int64_t otherLocks = 0;
  sim::Report report;
  std::unordered_map<const Lock*, LockState> locks;
  FaultHook faultHook = nullptr;
  std::uint64_t opCount[2] = {0, 0};
};

// Never destroyed: a process-wide Lock may be torn down after other statics.
Sim& S() {
  static Sim* const sim = new Sim;
  return *sim;
}

thread_local Actor* tlsSelf = nullptr;  // null on the main thread

Actor& Self() { return tlsSelf != nullptr ? *tlsSelf : S().main; }

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "thread_sim: %s (replay: %s)\n", what, S().description.c_str());
  std::fflush(stderr);
  std::abort();
}

bool FaultInjected(Op op) {
  Sim& s = S();
  const std::uint64_t index = s.opCount[static_cast<int>(op)]++;
  return s.faultHook != nullptr && s.faultHook(op, index);
}

bool CanGoOn(const Actor& a) {
  Sim& s = S();
  switch (a.block) {
    case Block::none:
      return true;
    case Block::lock:
      return s.locks[a.lock].holder == nullptr;
    case Block::waitAny:
      return std::any_of(a.waitingFor.begin(), a.waitingFor.end(),
                         [](const Thread* t) { return t->ended; });
    case Block::waitAll:
      return std::all_of(a.waitingFor.begin(), a.waitingFor.end(),
                         [](const Thread* t) { return t->ended; });
    case Block::drain:
      return std::none_of(s.live.begin(), s.live.end(),
                          [](const Thread* t) { return t->released; });
  }
  return false;
}

bool MaySwitchAt(Point point) {
  if (S().schedule.mode != sim::Mode::explore) {
    return true;
  }
  // A switch at these points cannot change what any thread sees: creating,
  // closing and sleeping touch nothing that another thread reads.
  return point != Point::create && point != Point::close && point != Point::sleep;
}

// Picks the thread to run next; `me` is the caller, which may be unable to
// go on (blocked or ended).
Actor* Choose(Actor& me, Point point) {
  Sim& s = S();
  std::vector<Actor*> ready;
  if (CanGoOn(s.main)) {
    ready.push_back(&s.main);
  }
  for (Thread* t : s.live) {
    if (t->released && CanGoOn(t->actor)) {
      ready.push_back(&t->actor);
    }
  }
  if (ready.empty()) {
    Fail("deadlock: no thread can go on");
  }
  const bool meReady = std::find(ready.begin(), ready.end(), &me) != ready.end();
  if (!MaySwitchAt(point) && meReady) {
    return &me;
  }
  if (s.schedule.mode == sim::Mode::pct) {
    ++s.steps;
    if (meReady &&
        std::find(s.changeSteps.begin(), s.changeSteps.end(), s.steps) != s.changeSteps.end()) {
      me.priority = s.lowPriority--;
    }
  }
  if (s.explorer.InRun()) {
    std::vector<std::int64_t> ids;
    for (const Actor* a : ready) {
      ids.push_back(a->id);
    }
    const std::optional<std::size_t> chosen = s.explorer.Choose(ids);
    if (!chosen) {
      Fail("an explored run took another course than the one before it");
    }
    const std::size_t taken = *chosen;
    if (ready.size() > 1) {
      s.report.choices.push_back(
          {static_cast<std::uint32_t>(taken), static_cast<std::uint32_t>(ready.size())});
    }
    return ready[taken];
  }
  if (ready.size() == 1) {
    return ready.front();
  }
  std::size_t taken = 0;
  switch (s.schedule.mode) {
    case sim::Mode::pct:
      for (std::size_t i = 1; i < ready.size(); ++i) {
        if (ready[i]->priority > ready[taken]->priority) {
          taken = i;
        }
      }
      break;
    case sim::Mode::random:
      taken = static_cast<std::size_t>(s.rng() % ready.size());
      break;
    case sim::Mode::explore:
      if (s.pathPos < s.schedule.path.size()) {
        taken = s.schedule.path[s.pathPos];
        if (taken >= ready.size()) {
          Fail("the run took another course than the one replayed");
        }
      }
      break;
  }
  ++s.pathPos;
  s.report.choices.push_back(
      {static_cast<std::uint32_t>(taken), static_cast<std::uint32_t>(ready.size())});
  return ready[taken];
}

// Hands the turn to next and, unless next is the caller, waits until the
// turn comes back. The mutex is let go before next is woken, so that it
// does not wake only to wait for it.
void HandTo(std::unique_lock<std::mutex>& hold, Actor& me, Actor& next, bool wait) {
  S().running = &next;
  hold.unlock();
  next.turn.Give();
  if (wait) {
    me.turn.Take();
    hold.lock();
  }
}

// Hands over at a point and returns once the caller runs again, at which
// moment whatever blocked it no longer does.
void Yield(std::unique_lock<std::mutex>& hold, Point point) {
  Actor& me = Self();
  Actor* const next = Choose(me, point);
  if (next != &me) {
    HandTo(hold, me, *next, true);
  }
  me.block = Block::none;
  me.fresh = MaySwitchAt(point);
}

void CheckNotClosed(const Thread* h) {
  if (h->closed) {
    Fail("a handle used after CloseThread");
  }
}

void Body(Thread* th) {
  Sim& s = S();
  tlsSelf = &th->actor;
  th->actor.turn.Take();  // handed the turn, or cancelled
  {
    const std::lock_guard<std::mutex> hold(s.mu);
    if (th->cancelled) {
      return;
    }
  }
  {
    const std::lock_guard<std::mutex> hold(s.mu);
    s.explorer.Touch(sim::Resource::release,
                     th->actor.id);  // ordered after the Resume that let it run
  }
  th->actor.fresh = true;
  th->proc(th->arg);
  std::unique_lock<std::mutex> hold(s.mu);
  th->ended = true;
  th->endClock = th->actor.clock;
  s.explorer.Touch(sim::Resource::end, th->actor.id);
  s.live.erase(std::find(s.live.begin(), s.live.end(), th));
  HandTo(hold, th->actor, *Choose(th->actor, Point::end), false);
}

// Waits until the worker's thread is done with it.
void Join(std::unique_lock<std::mutex>& hold, Thread* th) {
  S().finished.wait(hold, [th] { return th->finished; });
}

void PoolLoop(PoolThread* p) {
  Sim& s = S();
  std::unique_lock<std::mutex> hold(s.mu);
  for (;;) {
    p->assigned.wait(hold, [p] { return p->job != nullptr; });
    Thread* const th = p->job;
    hold.unlock();
    Body(th);
    tlsSelf = nullptr;
    hold.lock();
    p->job = nullptr;
    th->finished = true;
    s.idle.push_back(p);
    s.finished.notify_all();
  }
}

// Puts a worker on a pool thread, starting one if none is idle; false if
// no thread can be had.
bool Start(Thread* th) {
  Sim& s = S();
  PoolThread* p = nullptr;
  if (s.idle.empty()) {
    try {
      auto made = std::make_unique<PoolThread>();
      std::thread(PoolLoop, made.get()).detach();
      p = made.release();  // lives as long as the process
    } catch (...) {
      return false;
    }
  } else {
    p = s.idle.back();
    s.idle.pop_back();
  }
  p->job = th;
  p->assigned.notify_one();
  return true;
}

void Cancel(std::unique_lock<std::mutex>& hold, Thread* th) {
  Sim& s = S();
  th->cancelled = true;
  s.live.erase(std::find(s.live.begin(), s.live.end(), th));
  th->actor.turn.Give();
  Join(hold, th);
}

std::int64_t IdOf(const Thread* h) { return h == nullptr ? 0 : h->actor.id; }

bool HoldsNull(std::span<const ThreadHandle> hs) {
  return std::find(hs.begin(), hs.end(), nullptr) != hs.end();
}

void BlockOn(Block block, std::span<const ThreadHandle> hs) {
  Actor& me = S().main;
  me.block = block;
  me.waitingFor.assign(hs.begin(), hs.end());
}

void CatchUp(std::span<const ThreadHandle> hs, bool onlyEnded) {
  Actor& me = S().main;
  for (const Thread* t : hs) {
    if (t->ended || !onlyEnded) {
      me.clock = std::max(me.clock, t->endClock);
    }
  }
}

void CheckCalledByMain(const char* call) {
  if (tlsSelf != nullptr) {
    std::fprintf(stderr, "thread_sim: %s called by a worker\n", call);
    Fail("the layer's main-thread calls are for the main thread");
  }
}

}  // namespace

ThreadHandle CreateSuspended(WorkerProc proc, WorkerArg arg) {
  CheckCalledByMain("CreateSuspended");
  Sim& s = S();
  std::unique_lock<std::mutex> hold(s.mu);
  Yield(hold, Point::create);
  if (FaultInjected(Op::create) || proc == nullptr) {
    s.report.created.push_back(0);
    return nullptr;
  }
  Thread* th = nullptr;
  try {
    auto made = std::make_unique<Thread>();
    made->proc = proc;
    made->arg = arg;
    made->actor.id = s.nextId;
    made->actor.priority = static_cast<std::int64_t>(s.rng() >> 2);
    s.threads.push_back(made.get());
    th = made.release();
  } catch (...) {
    s.report.created.push_back(0);
    return nullptr;
  }
  if (!Start(th)) {
    s.threads.pop_back();
    delete th;
    s.report.created.push_back(0);
    return nullptr;
  }
  ++s.nextId;
  s.live.push_back(th);
  s.report.created.push_back(th->actor.id);
  s.report.maxAlive = std::max(s.report.maxAlive, static_cast<std::int64_t>(s.live.size()));
  return th;
}

void Resume(ThreadHandle h) {
  CheckCalledByMain("Resume");
  Sim& s = S();
  std::unique_lock<std::mutex> hold(s.mu);
  if (h == nullptr) {
    return;
  }
  CheckNotClosed(h);
  if (h->released) {
    return;
  }
  h->released = true;
  s.explorer.Touch(sim::Resource::release, h->actor.id);
  h->actor.clock = std::max(h->actor.clock, s.main.clock);
  Yield(hold, Point::resume);
}

bool WaitOne(ThreadHandle h) {
  CheckCalledByMain("WaitOne");
  Sim& s = S();
  std::unique_lock<std::mutex> hold(s.mu);
  if (FaultInjected(Op::wait) || h == nullptr) {
    return false;
  }
  CheckNotClosed(h);
  const std::span<const ThreadHandle> one(&h, 1);
  BlockOn(Block::waitAll, one);
  Yield(hold, Point::wait);
  s.explorer.Touch(sim::Resource::end, h->actor.id);
  CatchUp(one, false);
  return true;
}

std::int64_t WaitAny(std::span<const ThreadHandle> hs) {
  CheckCalledByMain("WaitAny");
  Sim& s = S();
  std::unique_lock<std::mutex> hold(s.mu);
  sim::WaitAnyCall call;
  for (const ThreadHandle h : hs) {
    call.ids.push_back(IdOf(h));
  }
  if (FaultInjected(Op::wait) || hs.empty() || HoldsNull(hs)) {
    call.result = kWaitFailed;
    call.ended.assign(hs.size(), false);
    s.report.waitAnys.push_back(std::move(call));
    return kWaitFailed;
  }
  std::for_each(hs.begin(), hs.end(), CheckNotClosed);
  BlockOn(Block::waitAny, hs);
  Yield(hold, Point::wait);
  for (const Thread* t : hs) {
    s.explorer.Touch(sim::Resource::end, t->actor.id);
  }
  std::int64_t found = kWaitFailed;
  for (std::size_t i = 0; i < hs.size(); ++i) {
    call.ended.push_back(hs[i]->ended);
    if (hs[i]->ended && found == kWaitFailed) {
      found = static_cast<std::int64_t>(i);
    }
  }
  S().main.clock = std::max(S().main.clock, hs[static_cast<std::size_t>(found)]->endClock);
  call.result = found;
  s.report.waitAnys.push_back(std::move(call));
  return found;
}

bool WaitAll(std::span<const ThreadHandle> hs) {
  CheckCalledByMain("WaitAll");
  Sim& s = S();
  std::unique_lock<std::mutex> hold(s.mu);
  if (FaultInjected(Op::wait) || HoldsNull(hs)) {
    return false;
  }
  std::for_each(hs.begin(), hs.end(), CheckNotClosed);
  BlockOn(Block::waitAll, hs);
  Yield(hold, Point::wait);
  for (const Thread* t : hs) {
    s.explorer.Touch(sim::Resource::end, t->actor.id);
  }
  CatchUp(hs, false);
  return true;
}

void CloseThread(ThreadHandle h) {
  CheckCalledByMain("CloseThread");
  Sim& s = S();
  std::unique_lock<std::mutex> hold(s.mu);
  if (h == nullptr) {
    return;
  }
  CheckNotClosed(h);
  Yield(hold, Point::close);
  s.explorer.Touch(sim::Resource::end, h->actor.id);
  if (!h->released) {
    Cancel(hold, h);
  } else if (!h->ended) {
    Fail("CloseThread on a worker that has not ended");
  } else {
    Join(hold, h);
  }
  h->closed = true;
}

void SleepMs(std::int32_t ms) {
  Sim& s = S();
  std::unique_lock<std::mutex> hold(s.mu);
  Self().clock += std::max<std::int32_t>(ms, 0);
  Yield(hold, Point::sleep);
}

Lock::Lock() {
  Sim& s = S();
  const std::lock_guard<std::mutex> hold(s.mu);
  LockState state;
  state.id = s.inRun ? ++s.runLocks : -++s.otherLocks;
  s.locks[this] = state;
}

Lock::~Lock() {
  Sim& s = S();
  const std::lock_guard<std::mutex> hold(s.mu);
  if (s.locks[this].holder != nullptr) {
    Fail("a lock torn down while held");
  }
  for (const Thread* t : s.live) {
    if (t->actor.block == Block::lock && t->actor.lock == this) {
      Fail("a lock torn down while a worker waits for it");
    }
  }
  s.locks.erase(this);
}

bool Lock::Enter() NO_THREAD_SAFETY_ANALYSIS {
  Sim& s = S();
  std::unique_lock<std::mutex> hold(s.mu);
  Actor& me = Self();
  if (s.locks[this].holder == &me) {
    Fail("a lock entered again by the thread that holds it");
  }
  // It had to wait if the lock was held when it asked, was taken by another
  // before it got it, or was held until later in virtual time than the
  // caller's own (its clock moves on to the release).
  const bool heldWhenAsked = s.locks[this].holder != nullptr;
  const std::int64_t entriesWhenAsked = s.locks[this].entries;
  const std::int64_t askedAt = me.clock;
  // A thread that was just picked to run and has done nothing visible since
  // takes a free lock at once: holding it back here would only repeat the
  // choice that was just made.
  if (s.schedule.mode != sim::Mode::explore || !me.fresh || s.locks[this].holder != nullptr) {
    me.block = Block::lock;
    me.lock = this;
    Yield(hold, Point::enter);
  }
  me.fresh = false;
  LockState& state = s.locks[this];
  const bool waited =
      heldWhenAsked || state.entries != entriesWhenAsked || state.releasedAt > askedAt;
  ++state.entries;
  state.holder = &me;
  s.explorer.Touch(sim::Resource::lock, state.id);
  me.clock = std::max(me.clock, state.releasedAt);
  s.report.lockEntries.push_back(me.id);
  return waited;
}

void Lock::Leave() NO_THREAD_SAFETY_ANALYSIS {
  Sim& s = S();
  std::unique_lock<std::mutex> hold(s.mu);
  Actor& me = Self();
  LockState& state = s.locks[this];
  if (state.holder != &me) {
    Fail("a lock left by a thread that does not hold it");
  }
  state.holder = nullptr;
  state.releasedAt = me.clock;
  s.explorer.Touch(sim::Resource::lock, state.id);
  Yield(hold, Point::leave);
}

void SetFaultHook(FaultHook hook) {
  Sim& s = S();
  const std::lock_guard<std::mutex> hold(s.mu);
  s.opCount[0] = s.opCount[1] = 0;
  s.faultHook = hook;
}

namespace sim {

void Begin(const Schedule& schedule) {
  CheckCalledByMain("Begin");
  Sim& s = S();
  const std::lock_guard<std::mutex> hold(s.mu);
  if (!s.threads.empty()) {
    Fail("Begin while the workers of the last run are still there: call End");
  }
  s.schedule = schedule;
  s.description = Describe(schedule);
  s.rng.seed(schedule.seed);
  s.steps = 0;
  s.lowPriority = -1;
  s.pathPos = 0;
  s.nextId = 1;
  s.inRun = true;
  s.runLocks = 0;
  s.report = {};
  s.main.clock = 0;
  s.main.priority = static_cast<std::int64_t>(s.rng() >> 2);
  s.changeSteps.clear();
  for (int i = 1; i < schedule.depth; ++i) {
    const auto span = static_cast<std::uint64_t>(std::max<std::int64_t>(schedule.expectedSteps, 1));
    s.changeSteps.push_back(1 + static_cast<std::int64_t>(s.rng() % span));
  }
  for (auto& [lock, state] : s.locks) {
    if (state.holder != nullptr) {
      Fail("Begin while a lock is held");
    }
    state.releasedAt = 0;
  }
}

Report End() {
  CheckCalledByMain("End");
  Sim& s = S();
  std::unique_lock<std::mutex> hold(s.mu);
  s.report.leftRunning =
      std::count_if(s.live.begin(), s.live.end(), [](const Thread* t) { return t->released; });
  s.main.block = Block::drain;
  Yield(hold, Point::drain);
  for (const Thread* t : s.threads) {
    s.explorer.Touch(sim::Resource::end, t->actor.id);
  }
  s.explorer.EndRun();
  while (!s.live.empty()) {
    Cancel(hold, s.live.front());
  }
  std::int64_t elapsed = s.main.clock;
  for (Thread* t : s.threads) {
    s.report.unclosed += t->closed ? 0 : 1;
    elapsed = std::max(elapsed, t->endClock);
    Join(hold, t);
  }
  for (Thread* t : s.threads) {
    delete t;
  }
  s.threads.clear();
  s.inRun = false;
  s.report.elapsedMs = elapsed;
  return std::move(s.report);
}

void BeginExploring(bool mainReadsGuarded, std::int64_t maxRuns) {
  CheckCalledByMain("BeginExploring");
  Sim& s = S();
  const std::lock_guard<std::mutex> hold(s.mu);
  s.explorer = Explorer(mainReadsGuarded, maxRuns);
}

bool BeginNextExplored() {
  CheckCalledByMain("BeginNextExplored");
  Sim& s = S();
  {
    const std::lock_guard<std::mutex> hold(s.mu);
    if (!s.explorer.BeginRun()) {
      return false;
    }
  }
  Begin({});
  return true;
}

std::int64_t NowMs() {
  const std::lock_guard<std::mutex> hold(S().mu);
  return Self().clock;
}

Exploration Explored() {
  Sim& s = S();
  const std::lock_guard<std::mutex> hold(s.mu);
  return s.explorer.Counts();
}

std::vector<std::uint32_t> PathOf(const Report& report) {
  std::vector<std::uint32_t> path;
  for (const Choice& c : report.choices) {
    path.push_back(c.taken);
  }
  return path;
}

std::string PathText(std::span<const std::uint32_t> path) {
  std::string text;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) {
      text += '.';
    }
    text += std::to_string(path[i]);
  }
  return text;
}

std::optional<Schedule> ReplayOf(std::string_view text) {
  Schedule schedule;
  schedule.mode = Mode::explore;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (at != end) {
    std::uint32_t taken = 0;
    const auto [next, error] = std::from_chars(at, end, taken);
    if (error != std::errc() || next == at) {
      return std::nullopt;
    }
    schedule.path.push_back(taken);
    at = next;
    if (at != end && (*at != '.' || ++at == end)) {
      return std::nullopt;  // not a dot, or a dot at the end
    }
  }
  return schedule;
}

std::string Describe(const Schedule& schedule) {
  std::string text;
  switch (schedule.mode) {
    case Mode::pct:
      text = "mode=pct seed=" + std::to_string(schedule.seed) +
             " depth=" + std::to_string(schedule.depth) +
             " steps=" + std::to_string(schedule.expectedSteps);
      break;
    case Mode::random:
      text = "mode=random seed=" + std::to_string(schedule.seed);
      break;
    case Mode::explore:
      text = "mode=explore path=" + PathText(schedule.path);
      break;
  }
  return text;
}

}  // namespace sim
}  // namespace port
