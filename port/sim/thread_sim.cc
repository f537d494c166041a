// The thread layer on a deterministic scheduler (see port/sim/thread_sim.h).
// One simulated thread at a time holds the right to run: at each call into
// the layer it passes it on, under one mutex, to the thread the schedule
// picks, and waits until it is handed back; a carrier (carrier.h) makes the
// hand-over, on real threads or on stacks of their own. So everything a
// program does between two calls into the layer happens without any other
// thread running, and the same schedule gives the same run.
#include "port/sim/thread_sim.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <unordered_map>

#include "port/sim/carrier.h"
#include "port/thread.h"

namespace port {
namespace {

// What keeps a thread from going on.
enum class Block { none, lock, waitAny, waitAll, drain };

struct Actor {
  std::int64_t id = 0;                      // 0: the main thread
  sim::internal::Strand* strand = nullptr;  // the carrier's, while it can run
  Block block = Block::none;
  const Lock* lock = nullptr;             // Block::lock
  std::vector<const Thread*> waitingFor;  // Block::waitAny, Block::waitAll
  std::int64_t clock = 0;                 // virtual ms
  std::int64_t priority = 0;              // Mode::pct
  // Has done nothing another thread can see since it last got the turn at
  // a point where it could have been held back.
  bool fresh = false;
  std::int64_t calls = 0;         // into the layer, in this run: where it is
  const Lock* holding = nullptr;  // the lock it entered last and holds
};

struct LockState {
  // Numbered in order of set-up within a run (negative outside runs), so
  // that the same lock has the same number in every run of a case.
  std::int64_t id = 0;
  const Actor* holder = nullptr;
  std::int64_t releasedAt = 0;
  std::int64_t entries = 0;  // how often it was taken, for Enter's result
  std::int64_t number = 0;   // for the step watch: from 1 in order of first Enter in the run
  // The value the last held update under it wrote (NoteGuardedValue): the
  // guarded data, for a state's key.
  bool noted = false;
  std::int64_t value = 0;
};

// What the main thread holds, as far as the layer sees it: the handles it
// last waited on, what that wait gave, and the workers made since.
struct MainView {
  std::vector<std::int64_t> waitedOn;
  std::int64_t result = 0;
  std::vector<std::int64_t> createdSince;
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
  bool joined = false;  // its strand is done with it
  std::int64_t endClock = 0;
};

namespace {

// Where a running thread may hand over.
enum class Point { create, resume, wait, close, sleep, enter, leave, end, drain };

struct Sim {
  std::mutex mu;
  sim::internal::Carrier* carrier = &sim::internal::ThreadCarrier();  // of the run
  sim::Explorer explorer;  // BeginExploring's; in a run between BeginNextExplored and End
  // BeginStateSearch's; in a run between BeginNextSearched and EndSearched.
  std::unique_ptr<sim::StateSearch> search;
  sim::SearchProbe probe;
  std::string written;  // scratch: what a searched run wrote since its last point
  std::string key;      // scratch: a state's key
  MainView mainView;
  // The locks entered in the run, by id; their states stay where they are
  // (a node of locks) while they exist.
  std::vector<std::pair<std::int64_t, const LockState*>> touchedLocks;
  std::vector<Actor*> ready;  // scratch: the threads that can go on
  Actor main;
  Actor* running = &main;
  // Every handle of the run, in creation order; freed by End, so that a
  // handle used after CloseThread is caught rather than reused.
  std::vector<Thread*> threads;
  std::vector<Thread*> live;  // created, not ended, not cancelled
  sim::Schedule schedule;
  bool deferMainSwitch = false;        // of the run: see Resume
  bool searchMainReadsGuarded = true;  // BeginStateSearch's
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
  sim::StepWatch watch = nullptr;
  void* watchCtx = nullptr;
  std::int64_t watchedLocks = 0;  // numbered in the run so far
};

// One per process, because port/thread.h's calls are free functions that
// the programs make with no context to pass; never destroyed, because a
// process-wide Lock may be torn down after other statics.
Sim& S() {
  static Sim* const sim = new Sim;
  return *sim;
}

// Only the thread that has the turn calls into the layer.
Actor& Self() { return *S().running; }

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

// A state's key for the search (thread_sim.h says what is in it), in
// s.key: every thread's place and what blocks it, the main thread's view of
// its workers, and the holder and guarded value of every lock entered. The
// clocks are left out: they decide only what NowMs and Enter report, which
// the programs use for their trace alone, and no trace runs in a search.
// Seven bits a byte, the last byte's top bit clear, after folding the sign
// into the lowest bit: a number takes one byte or two in a key, as the
// small ones of a state do, and ends where its bytes say.
void PutKeyNumber(std::string& key, std::int64_t n) {
  auto u = (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63);
  while (u >= 0x80) {
    key += static_cast<char>((u & 0x7f) | 0x80);
    u >>= 7;
  }
  key += static_cast<char>(u);
}

void PutActorKey(std::string& key, const Actor& a) {
  PutKeyNumber(key, a.calls);
  key += static_cast<char>(a.block);
  key += static_cast<char>(a.fresh);
  if (a.block == Block::lock) {
    PutKeyNumber(key, S().locks[a.lock].id);
  }
}

// A worker as the main thread holds it, in a state's key: by its id while
// it has more to do; once it has ended, or was never released, all such are
// alike (what the main thread can still do with one, wait on it and close
// it, does not depend on which it is), and a closed one is held no more.
std::int64_t HeldAs(std::int64_t id) {
  if (id == 0) {
    return 0;
  }
  const Thread* const t = S().threads[static_cast<std::size_t>(id - 1)];
  if (t->closed) {
    return 0;
  }
  if (t->cancelled) {
    return -2;
  }
  return t->ended ? -1 : id;
}

void MakeStateKey() {
  Sim& s = S();
  std::string& key = s.key;
  key.clear();
  // Every list is preceded by its length, so that no two states share a key.
  PutActorKey(key, s.main);
  PutKeyNumber(key, static_cast<std::int64_t>(s.mainView.waitedOn.size()));
  for (const std::int64_t id : s.mainView.waitedOn) {
    PutKeyNumber(key, HeldAs(id));
  }
  PutKeyNumber(key, s.mainView.result);
  PutKeyNumber(key, static_cast<std::int64_t>(s.mainView.createdSince.size()));
  for (const std::int64_t id : s.mainView.createdSince) {
    PutKeyNumber(key, HeldAs(id));
  }
  // Threads with nothing more to do are where HeldAs tells they are held.
  const auto busy = [](const Thread* t) { return !t->closed && !t->ended && !t->cancelled; };
  PutKeyNumber(key, std::count_if(s.threads.begin(), s.threads.end(), busy));
  for (const Thread* t : s.threads) {
    if (busy(t)) {
      PutKeyNumber(key, t->actor.id);
      key += static_cast<char>(t->released);
      PutActorKey(key, t->actor);
    }
  }
  PutKeyNumber(key, static_cast<std::int64_t>(s.touchedLocks.size()));
  for (const auto& [id, state] : s.touchedLocks) {
    PutKeyNumber(key, id);
    PutKeyNumber(key, state->holder == nullptr ? -1 : state->holder->id);
    key += static_cast<char>(state->noted);
    PutKeyNumber(key, state->value);
  }
}

std::size_t SearchChoice(std::span<Actor* const> ready) {
  Sim& s = S();
  s.written.clear();
  s.probe.written(s.probe.ctx, s.written);
  if (s.search->NeedsKey()) {
    MakeStateKey();
  } else {
    s.key.clear();
  }
  const std::optional<std::size_t> chosen =
      s.search->Choose(s.key, static_cast<std::uint32_t>(ready.size()), s.written);
  if (!chosen) {
    Fail("a searched run took another course than the one before it");
  }
  return *chosen;
}

// The clock a thread that can go on will have once the call it is in takes
// effect: a lock is entered no earlier than its release, a wait returns no
// earlier than the end it returns for (as Enter, WaitOne, WaitAny and
// WaitAll move the clock).
std::int64_t ClockGoingOn(const Actor& a) {
  Sim& s = S();
  std::int64_t clock = a.clock;
  switch (a.block) {
    case Block::none:
    case Block::drain:
      break;
    case Block::lock:
      clock = std::max(clock, s.locks[a.lock].releasedAt);
      break;
    case Block::waitAny: {
      const auto ended = std::find_if(a.waitingFor.begin(), a.waitingFor.end(),
                                      [](const Thread* t) { return t->ended; });
      clock = std::max(clock, (*ended)->endClock);
      break;
    }
    case Block::waitAll:
      for (const Thread* t : a.waitingFor) {
        clock = std::max(clock, t->endClock);
      }
      break;
  }
  return clock;
}

// Picks the thread to run next; `me` is the caller, which may be unable to
// go on (blocked or ended).
Actor* Choose(Actor& me, Point point) {
  Sim& s = S();
  std::vector<Actor*>& ready = s.ready;
  ready.clear();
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
  // A thread that was just picked to run and has done nothing visible since
  // goes on through a wait that it need not wait at: a switch here would only
  // repeat the choice just made, as for a free lock (Lock::Enter).
  const bool freshThrough =
      point == Point::wait && me.fresh && s.schedule.mode == sim::Mode::explore;
  if ((!MaySwitchAt(point) || freshThrough) && meReady) {
    return &me;
  }
  if (s.schedule.mode == sim::Mode::pct) {
    ++s.steps;
    if (meReady &&
        std::find(s.changeSteps.begin(), s.changeSteps.end(), s.steps) != s.changeSteps.end()) {
      me.priority = s.lowPriority--;
    }
  }
  if (s.search != nullptr && s.search->InRun()) {
    if (ready.size() == 1) {
      return ready.front();
    }
    const std::size_t taken = SearchChoice(ready);
    s.report.choices.push_back(
        {static_cast<std::uint32_t>(taken), static_cast<std::uint32_t>(ready.size())});
    return ready[taken];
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
    case sim::Mode::timed:
      for (std::size_t i = 1; i < ready.size(); ++i) {
        if (ClockGoingOn(*ready[i]) < ClockGoingOn(*ready[taken])) {
          taken = i;  // strictly less: of equal clocks the first in creation order
        }
      }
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
void HandTo(std::unique_lock<std::mutex>& hold, Actor& me, Actor& next) {
  Sim& s = S();
  s.running = &next;
  hold.unlock();
  s.carrier->Switch(me.strand, next.strand);
  hold.lock();
}

// Hands over at a point and returns once the caller runs again, at which
// moment whatever blocked it no longer does.
void Yield(std::unique_lock<std::mutex>& hold, Point point) {
  Actor& me = Self();
  Actor* const next = Choose(me, point);
  if (next != &me) {
    HandTo(hold, me, *next);
  }
  me.block = Block::none;
  me.fresh = MaySwitchAt(point);
}

// Tells the step watch (set) of the running thread's call, letting go of the
// mutex meanwhile: the watch may ask the layer (NowMs). The caller keeps the
// turn throughout, so no other thread runs, and the steps come in the order
// the calls took effect: a release or a sleep before the hand-over that
// follows it, an Enter or a wait once it returns.
void Tell(std::unique_lock<std::mutex>& hold, sim::Call call, std::int64_t other) {
  Sim& s = S();
  const sim::Step step{Self().id, call, other, Self().clock};
  hold.unlock();
  s.watch(s.watchCtx, step);
  hold.lock();
}

std::int64_t WatchedNumber(LockState& state) {
  if (state.number == 0) {
    state.number = ++S().watchedLocks;
  }
  return state.number;
}

void CheckNotClosed(const Thread* h) {
  if (h->closed) {
    Fail("a handle used after CloseThread");
  }
}

// A worker's life on its strand. Its last act hands the turn on for good.
void Body(void* arg) {
  auto* const th = static_cast<Thread*>(arg);
  Sim& s = S();
  std::unique_lock<std::mutex> hold(s.mu);
  s.explorer.Touch(sim::Resource::release,
                   th->actor.id);  // ordered after the Resume that let it run
  th->actor.fresh = true;
  if (s.watch != nullptr) [[unlikely]] {
    Tell(hold, sim::Call::start, 0);
  }
  hold.unlock();
  th->proc(th->arg);
  hold.lock();
  if (s.watch != nullptr) [[unlikely]] {
    Tell(hold, sim::Call::end, 0);
  }
  th->ended = true;
  th->endClock = th->actor.clock;
  s.explorer.Touch(sim::Resource::end, th->actor.id);
  s.live.erase(std::find(s.live.begin(), s.live.end(), th));
  ++th->actor.calls;
  Actor* const next = Choose(th->actor, Point::end);
  s.running = next;
  hold.unlock();
  s.carrier->Finish(th->actor.strand, next->strand);
}

// Waits until the worker's strand is done with it.
void Join(std::unique_lock<std::mutex>& hold, Thread* th) {
  if (th->joined) {
    return;
  }
  hold.unlock();
  S().carrier->Join(th->actor.strand);
  hold.lock();
  th->joined = true;
}

// Gives a worker a strand; false if none can be had.
bool Start(Thread* th) {
  th->actor.strand = S().carrier->Launch(Body, th);
  return th->actor.strand != nullptr;
}

void Cancel(std::unique_lock<std::mutex>& hold, Thread* th) {
  Sim& s = S();
  th->cancelled = true;
  s.live.erase(std::find(s.live.begin(), s.live.end(), th));
  s.carrier->Drop(th->actor.strand);
  Join(hold, th);
}

std::int64_t IdOf(const Thread* h) { return h == nullptr ? 0 : h->actor.id; }

// The main thread's wait on hs gave result: what it holds, as the layer
// sees it (MainView).
void Saw(std::span<const ThreadHandle> hs, std::int64_t result) {
  MainView& view = S().mainView;
  view.waitedOn.clear();
  for (const ThreadHandle h : hs) {
    view.waitedOn.push_back(IdOf(h));
  }
  view.result = result;
  view.createdSince.clear();
}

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
  if (S().running != &S().main) {
    std::fprintf(stderr, "thread_sim: %s called by a worker\n", call);
    Fail("the layer's main-thread calls are for the main thread");
  }
}

}  // namespace

ThreadHandle CreateSuspended(WorkerProc proc, WorkerArg arg) {
  CheckCalledByMain("CreateSuspended");
  Sim& s = S();
  std::unique_lock<std::mutex> hold(s.mu);
  ++Self().calls;
  Yield(hold, Point::create);
  if (FaultInjected(Op::create) || proc == nullptr) {
    s.report.created.push_back(0);
    s.mainView.createdSince.push_back(0);
    if (s.watch != nullptr) [[unlikely]] {
      Tell(hold, sim::Call::create, 0);
    }
    return nullptr;
  }
  Thread* th = nullptr;
  try {
    auto made = std::make_unique<Thread>();
    made->proc = proc;
    made->arg = arg;
    made->actor.id = s.nextId;
    if (s.schedule.mode == sim::Mode::pct) {
      made->actor.priority = static_cast<std::int64_t>(s.rng() >> 2);
    }
    s.threads.push_back(made.get());
    th = made.release();
  } catch (...) {
    s.report.created.push_back(0);
    if (s.watch != nullptr) [[unlikely]] {
      Tell(hold, sim::Call::create, 0);
    }
    return nullptr;
  }
  if (!Start(th)) {
    s.threads.pop_back();
    delete th;
    s.report.created.push_back(0);
    if (s.watch != nullptr) [[unlikely]] {
      Tell(hold, sim::Call::create, 0);
    }
    return nullptr;
  }
  ++s.nextId;
  s.live.push_back(th);
  s.report.created.push_back(th->actor.id);
  s.mainView.createdSince.push_back(th->actor.id);
  s.report.maxAlive = std::max(s.report.maxAlive, static_cast<std::int64_t>(s.live.size()));
  if (s.watch != nullptr) [[unlikely]] {
    Tell(hold, sim::Call::create, th->actor.id);
  }
  return th;
}

void Resume(ThreadHandle h) {
  CheckCalledByMain("Resume");
  Sim& s = S();
  std::unique_lock<std::mutex> hold(s.mu);
  ++Self().calls;
  if (h != nullptr) {
    CheckNotClosed(h);
  }
  if (h == nullptr || h->released) {
    if (s.watch != nullptr) [[unlikely]] {
      Tell(hold, sim::Call::resume, IdOf(h));
    }
    return;
  }
  if (s.deferMainSwitch) {
    // The switch that follows a release waits for the main thread's next
    // call into the layer: its steps until then touch nothing that another
    // thread sees, so letting others run before them or after is the same.
    if (!s.main.fresh) {
      Yield(hold, Point::resume);
    }
    s.main.fresh = false;
  }
  h->released = true;
  s.explorer.Touch(sim::Resource::release, h->actor.id);
  h->actor.clock = std::max(h->actor.clock, s.main.clock);
  if (s.watch != nullptr) [[unlikely]] {
    Tell(hold, sim::Call::resume, h->actor.id);
  }
  if (!s.deferMainSwitch) {
    Yield(hold, Point::resume);
  }
}

bool WaitOne(ThreadHandle h) {
  CheckCalledByMain("WaitOne");
  Sim& s = S();
  std::unique_lock<std::mutex> hold(s.mu);
  ++Self().calls;
  const std::span<const ThreadHandle> one(&h, 1);
  if (FaultInjected(Op::wait) || h == nullptr) {
    Saw(one, 0);
    if (s.watch != nullptr) [[unlikely]] {
      Tell(hold, sim::Call::waitOne, 0);
    }
    return false;
  }
  CheckNotClosed(h);
  BlockOn(Block::waitAll, one);
  Yield(hold, Point::wait);
  s.explorer.Touch(sim::Resource::end, h->actor.id);
  CatchUp(one, false);
  Saw(one, 1);
  if (s.watch != nullptr) [[unlikely]] {
    Tell(hold, sim::Call::waitOne, 1);
  }
  return true;
}

std::int64_t WaitAny(std::span<const ThreadHandle> hs) {
  CheckCalledByMain("WaitAny");
  Sim& s = S();
  std::unique_lock<std::mutex> hold(s.mu);
  ++Self().calls;
  sim::WaitAnyCall call;
  for (const ThreadHandle h : hs) {
    call.ids.push_back(IdOf(h));
  }
  if (FaultInjected(Op::wait) || hs.empty() || HoldsNull(hs)) {
    call.result = kWaitFailed;
    call.ended.assign(hs.size(), false);
    s.report.waitAnys.push_back(std::move(call));
    Saw(hs, kWaitFailed);
    if (s.watch != nullptr) [[unlikely]] {
      Tell(hold, sim::Call::waitAny, kWaitFailed);
    }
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
  Saw(hs, found);
  if (s.watch != nullptr) [[unlikely]] {
    Tell(hold, sim::Call::waitAny, found);
  }
  return found;
}

bool WaitAll(std::span<const ThreadHandle> hs) {
  CheckCalledByMain("WaitAll");
  Sim& s = S();
  std::unique_lock<std::mutex> hold(s.mu);
  ++Self().calls;
  if (FaultInjected(Op::wait) || HoldsNull(hs)) {
    Saw(hs, 0);
    if (s.watch != nullptr) [[unlikely]] {
      Tell(hold, sim::Call::waitAll, 0);
    }
    return false;
  }
  std::for_each(hs.begin(), hs.end(), CheckNotClosed);
  BlockOn(Block::waitAll, hs);
  Yield(hold, Point::wait);
  for (const Thread* t : hs) {
    s.explorer.Touch(sim::Resource::end, t->actor.id);
  }
  CatchUp(hs, false);
  Saw(hs, 1);
  if (s.watch != nullptr) [[unlikely]] {
    Tell(hold, sim::Call::waitAll, 1);
  }
  return true;
}

void CloseThread(ThreadHandle h) {
  CheckCalledByMain("CloseThread");
  Sim& s = S();
  std::unique_lock<std::mutex> hold(s.mu);
  ++Self().calls;
  if (h == nullptr) {
    if (s.watch != nullptr) [[unlikely]] {
      Tell(hold, sim::Call::close, 0);
    }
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
  if (s.watch != nullptr) [[unlikely]] {
    Tell(hold, sim::Call::close, h->actor.id);
  }
}

void SleepMs(std::int32_t ms) {
  Sim& s = S();
  std::unique_lock<std::mutex> hold(s.mu);
  ++Self().calls;
  const std::int32_t slept = std::max<std::int32_t>(ms, 0);
  Self().clock += slept;
  if (s.watch != nullptr) [[unlikely]] {
    Tell(hold, sim::Call::sleep, slept);
  }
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
  const LockState* const gone = &s.locks[this];
  std::erase_if(s.touchedLocks, [gone](const auto& entry) { return entry.second == gone; });
  s.locks.erase(this);
}

bool Lock::Enter() NO_THREAD_SAFETY_ANALYSIS {
  Sim& s = S();
  std::unique_lock<std::mutex> hold(s.mu);
  Actor& me = Self();
  ++me.calls;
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
  me.holding = this;
  const auto touched =
      std::lower_bound(s.touchedLocks.begin(), s.touchedLocks.end(), state.id,
                       [](const auto& entry, std::int64_t id) { return entry.first < id; });
  if (touched == s.touchedLocks.end() || touched->first != state.id) {
    s.touchedLocks.insert(touched, {state.id, &state});
  }
  s.explorer.Touch(sim::Resource::lock, state.id);
  me.clock = std::max(me.clock, state.releasedAt);
  s.report.lockEntries.push_back(me.id);
  if (s.watch != nullptr) [[unlikely]] {
    Tell(hold, sim::Call::enter, WatchedNumber(state));
  }
  return waited;
}

void Lock::Leave() NO_THREAD_SAFETY_ANALYSIS {
  Sim& s = S();
  std::unique_lock<std::mutex> hold(s.mu);
  Actor& me = Self();
  ++me.calls;
  LockState& state = s.locks[this];
  if (state.holder != &me) {
    Fail("a lock left by a thread that does not hold it");
  }
  state.holder = nullptr;
  me.holding = nullptr;
  state.releasedAt = me.clock;
  s.explorer.Touch(sim::Resource::lock, state.id);
  if (s.watch != nullptr) [[unlikely]] {
    Tell(hold, sim::Call::leave, state.number);
  }
  Yield(hold, Point::leave);
}

void sim::SetStepWatch(StepWatch watch, void* ctx) {
  Sim& s = S();
  const std::lock_guard<std::mutex> hold(s.mu);
  if (s.inRun) {
    Fail("SetStepWatch during a run");
  }
  s.watch = watch;
  s.watchCtx = ctx;
}

void SetFaultHook(FaultHook hook) {
  Sim& s = S();
  const std::lock_guard<std::mutex> hold(s.mu);
  s.opCount[0] = s.opCount[1] = 0;
  s.faultHook = hook;
}

namespace sim {

namespace {

void BeginOn(const Schedule& schedule, internal::Carrier& carrier) {
  CheckCalledByMain("Begin");
  Sim& s = S();
  const std::lock_guard<std::mutex> hold(s.mu);
  if (!s.threads.empty()) {
    Fail("Begin while the workers of the last run are still there: call End");
  }
  s.carrier = &carrier;
  s.main.strand = carrier.Main();
  s.schedule = schedule;
  s.deferMainSwitch = schedule.mode == Mode::explore && !schedule.mainReadsGuarded;
  s.description = Describe(schedule);
  // Seeding costs more than a small run: only the seeded modes pay for it.
  if (schedule.mode == Mode::pct || schedule.mode == Mode::random) {
    s.rng.seed(schedule.seed);
  }
  s.steps = 0;
  s.lowPriority = -1;
  s.pathPos = 0;
  s.nextId = 1;
  s.inRun = true;
  s.runLocks = 0;
  s.watchedLocks = 0;
  s.report = {};
  s.main.clock = 0;
  s.main.calls = 0;
  s.main.fresh = false;
  s.main.holding = nullptr;
  s.mainView = {};
  s.touchedLocks.clear();
  s.main.priority = schedule.mode == Mode::pct ? static_cast<std::int64_t>(s.rng() >> 2) : 0;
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
    state.number = 0;
    state.noted = false;
    state.value = 0;
  }
}

// End, and for a searched run its ending.
Report EndOf(const std::string_view* ending) {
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
  if (s.search != nullptr && s.search->InRun()) {
    s.written.clear();
    s.probe.written(s.probe.ctx, s.written);
    if (!s.search->EndRun(s.written, ending != nullptr ? *ending : std::string_view())) {
      Fail("a searched run ended before the point it was replaying to");
    }
  }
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

}  // namespace

void Begin(const Schedule& schedule) { BeginOn(schedule, internal::ThreadCarrier()); }

Report End() { return EndOf(nullptr); }

void BeginStateSearch(const SearchBounds& bounds, SearchProbe probe, bool mainReadsGuarded) {
  CheckCalledByMain("BeginStateSearch");
  Sim& s = S();
  const std::lock_guard<std::mutex> hold(s.mu);
  s.search = std::make_unique<StateSearch>(bounds);
  s.probe = probe;
  s.searchMainReadsGuarded = mainReadsGuarded;
}

bool BeginNextSearched() {
  CheckCalledByMain("BeginNextSearched");
  Sim& s = S();
  {
    const std::lock_guard<std::mutex> hold(s.mu);
    if (s.search == nullptr || !s.search->BeginRun()) {
      return false;
    }
  }
  internal::Carrier* const fibers = internal::FiberCarrier();
  Schedule schedule;
  schedule.mainReadsGuarded = s.searchMainReadsGuarded;
  BeginOn(schedule, fibers != nullptr ? *fibers : internal::ThreadCarrier());
  S().description = "a run of a state search (its path is in the outcome it gives)";
  return true;
}

Report EndSearched(std::string_view ending) { return EndOf(&ending); }

SearchCounts Searched() {
  Sim& s = S();
  const std::lock_guard<std::mutex> hold(s.mu);
  return s.search != nullptr ? s.search->Counts() : SearchCounts{};
}

OutcomeListing ListSearched(std::size_t list, const Sought* sought) {
  Sim& s = S();
  const std::lock_guard<std::mutex> hold(s.mu);
  if (s.search == nullptr) {
    return {};
  }
  s.search->KeepOnlyTheGraph();
  return ListOutcomes(s.search->Graph(), list, s.search->MaxBytes() - s.search->Counts().bytes,
                      sought);
}

void EndStateSearch() {
  Sim& s = S();
  const std::lock_guard<std::mutex> hold(s.mu);
  s.search.reset();
  s.probe = {};
}

void NoteGuardedValue(std::int64_t value) {
  Sim& s = S();
  const std::lock_guard<std::mutex> hold(s.mu);
  const Lock* const lock = Self().holding;
  if (lock == nullptr) {
    Fail("a guarded value noted by a thread that holds no lock");
  }
  LockState& state = s.locks[lock];
  state.noted = true;
  state.value = value;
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
  Sim& s = S();
  const std::lock_guard<std::mutex> hold(s.mu);
  if (s.search != nullptr && s.search->InRun()) {
    // A state's key leaves the clocks out (MakeStateKey).
    Fail("the virtual clock read in a run of a state search");
  }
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
    case Mode::timed:
      text = "mode=timed";
      break;
  }
  return text;
}

}  // namespace sim
}  // namespace port
