// port/thread.h on the deterministic layer's simulated threads: each call
// counts itself, hands over at its point (sim_internal.h's turn), keeps what
// the reports and the searches need, and tells the step watch.
#include <algorithm>
#include <memory>
#include <mutex>

#include "port/sim/sim_internal.h"
#include "port/thread.h"

namespace port {
namespace {

using sim::internal::Actor;
using sim::internal::Block;
using sim::internal::Cancel;
using sim::internal::CarryFromEnd;
using sim::internal::CarryFromRelease;
using sim::internal::CarryToReleased;
using sim::internal::CheckCalledByMain;
using sim::internal::CheckNotClosed;
using sim::internal::Fail;
using sim::internal::Hold;
using sim::internal::Join;
using sim::internal::LockState;
using sim::internal::MainView;
using sim::internal::NewPriority;
using sim::internal::NoteTouch;
using sim::internal::Point;
using sim::internal::S;
using sim::internal::Self;
using sim::internal::Sim;
using sim::internal::Sleep;
using sim::internal::StampRelease;
using sim::internal::Start;
using sim::internal::Tell;
using sim::internal::Touch;
using sim::internal::Yield;

// The index is taken before the hook is asked and counts up even with no hook set, so it numbers
// the calls of each Op from 0: the second creation is asked with index 1. Callers test this first
// in their conditions, so a call that would fail anyway, on a null handle say, still uses up an
// index.
bool FaultInjected(Op op) {
  Sim& s = S();
  const std::uint64_t index = s.opCount[static_cast<int>(op)]++;
  return s.faultHook != nullptr && s.faultHook(op, index);
}

// Zero means not numbered yet. The count goes up before it is stored, so the first lock to get
// here gets 1 and keeps it for later entries.
std::int64_t WatchedNumber(LockState& state) {
  if (state.number == 0) {
    state.number = ++S().watchedLocks;
  }
  return state.number;
}

std::int64_t IdOf(const Thread* h) { return h == nullptr ? 0 : h->actor.id; }

// The main thread's wait on hs gave result: what it holds, as the layer
// sees it (MainView).
void Saw(std::span<const ThreadHandle> hs, std::int64_t result) {
  MainView& view = S().mainView;
  // This list and createdSince are replaced, not added to: after a wait, createdSince holds only
  // what CreateSuspended appends from then on.
  view.waitedOn.clear();
  for (const ThreadHandle h : hs) {
    view.waitedOn.push_back(IdOf(h));
  }
  view.result = result;
  view.createdSince.clear();
}

void NoteCreated(std::int64_t id) {
  Sim& s = S();
  if (s.listsCalls) {
    s.report.created.push_back(id);
  }
}

// A WaitAny that gave result, for the report: which of hs had ended (none
// where it failed).
void NoteWaitAny(std::span<const ThreadHandle> hs, std::int64_t result) {
  Sim& s = S();
  if (!s.listsCalls) {
    return;
  }
  sim::WaitAnyCall call;
  call.ids.reserve(hs.size());
  call.ended.reserve(hs.size());
  for (const ThreadHandle h : hs) {
    call.ids.push_back(IdOf(h));
    call.ended.push_back(result != kWaitFailed && h->ended);
  }
  call.result = result;
  s.report.waitAnys.push_back(std::move(call));
}

bool HoldsNull(std::span<const ThreadHandle> hs) {
  return std::find(hs.begin(), hs.end(), nullptr) != hs.end();
}

// A wait looks at the ends of the workers it waits for before it decides
// whether to stop: for the state search, its step touches them.
void NoteEnds(std::span<const ThreadHandle> hs) {
  for (const Thread* t : hs) {
    NoteTouch(sim::Resource::end, t->actor.id);
  }
}

// Must come before the Yield of a wait: it is what keeps the main thread from going on until its
// workers have ended, and the code after that Yield relies on it. The handles are copied, so hs
// need not outlive the call.
void BlockOn(Block block, std::span<const ThreadHandle> hs) {
  Actor& me = S().main;
  me.block = block;
  me.waitingFor.assign(hs.begin(), hs.end());
}

}  // namespace

void SetFaultHook(FaultHook hook) {
  Sim& s = S();
  const Hold hold(s.mu);
  s.opCount[0] = s.opCount[1] = 0;
  s.faultHook = hook;
}

ThreadHandle CreateSuspended(WorkerProc proc, WorkerArg arg) {
  CheckCalledByMain("CreateSuspended");
  Sim& s = S();
  Hold hold(s.mu);
  ++Self().calls;
  Yield(hold, Point::create);
  // However it fails, the main thread sees the same null handle, so the
  // state it leaves is the same: a failure for want of memory or of a
  // strand is kept in the main thread's view as an injected one is.
  const auto failed = [&s, &hold]() -> ThreadHandle {
    NoteCreated(0);
    s.mainView.createdSince.push_back(0);
    if (s.watch != nullptr) [[unlikely]] {
      Tell(hold, sim::Call::create, 0);
    }
    return nullptr;
  };
  if (FaultInjected(Op::create) || proc == nullptr) {
    return failed();
  }
  Thread* th = nullptr;
  try {
    auto made = std::make_unique<Thread>();
    made->proc = proc;
    made->arg = arg;
    made->actor.id = s.nextId;
    made->actor.priority = NewPriority();
    s.threads.push_back(made.get());
    th = made.release();
  } catch (...) {
    return failed();
  }
  if (!Start(th)) {
    s.threads.pop_back();
    delete th;
    return failed();
  }
  ++s.nextId;
  s.live.push_back(th);
  NoteCreated(th->actor.id);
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
  Hold hold(s.mu);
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
  Touch(sim::Resource::release, h->actor.id);
  CarryToReleased(*h);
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
  Hold hold(s.mu);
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
  NoteTouch(sim::Resource::end, h->actor.id);  // whether it can go through
  BlockOn(Block::waitAll, one);
  Yield(hold, Point::wait);
  Touch(sim::Resource::end, h->actor.id);
  CarryFromEnd(*h);
  Saw(one, 1);
  if (s.watch != nullptr) [[unlikely]] {
    const std::int64_t id = h->actor.id;
    Tell(hold, sim::Call::waitOne, 1, {&id, 1});
  }
  return true;
}

std::int64_t WaitAny(std::span<const ThreadHandle> hs) {
  CheckCalledByMain("WaitAny");
  Sim& s = S();
  Hold hold(s.mu);
  ++Self().calls;
  if (FaultInjected(Op::wait) || hs.empty() || HoldsNull(hs)) {
    NoteWaitAny(hs, kWaitFailed);
    Saw(hs, kWaitFailed);
    if (s.watch != nullptr) [[unlikely]] {
      Tell(hold, sim::Call::waitAny, kWaitFailed);
    }
    return kWaitFailed;
  }
  std::for_each(hs.begin(), hs.end(), CheckNotClosed);
  NoteEnds(hs);
  BlockOn(Block::waitAny, hs);
  Yield(hold, Point::wait);
  for (const Thread* t : hs) {
    Touch(sim::Resource::end, t->actor.id);
  }
  const auto found = static_cast<std::int64_t>(
      std::find_if(hs.begin(), hs.end(), [](const Thread* t) { return t->ended; }) - hs.begin());
  CarryFromEnd(*hs[static_cast<std::size_t>(found)]);
  NoteWaitAny(hs, found);
  Saw(hs, found);
  if (s.watch != nullptr) [[unlikely]] {
    const std::int64_t id = hs[static_cast<std::size_t>(found)]->actor.id;
    Tell(hold, sim::Call::waitAny, found, {&id, 1});
  }
  return found;
}

bool WaitAll(std::span<const ThreadHandle> hs) {
  CheckCalledByMain("WaitAll");
  Sim& s = S();
  Hold hold(s.mu);
  ++Self().calls;
  if (FaultInjected(Op::wait) || HoldsNull(hs)) {
    Saw(hs, 0);
    if (s.watch != nullptr) [[unlikely]] {
      Tell(hold, sim::Call::waitAll, 0);
    }
    return false;
  }
  std::for_each(hs.begin(), hs.end(), CheckNotClosed);
  NoteEnds(hs);
  BlockOn(Block::waitAll, hs);
  Yield(hold, Point::wait);
  for (const Thread* t : hs) {
    Touch(sim::Resource::end, t->actor.id);
  }
  for (const Thread* t : hs) {
    CarryFromEnd(*t);
  }
  Saw(hs, 1);
  if (s.watch != nullptr) [[unlikely]] {
    std::vector<std::int64_t> ids;
    for (const Thread* t : hs) {
      ids.push_back(t->actor.id);
    }
    Tell(hold, sim::Call::waitAll, 1, ids);
  }
  return true;
}

void CloseThread(ThreadHandle h) {
  CheckCalledByMain("CloseThread");
  Sim& s = S();
  Hold hold(s.mu);
  ++Self().calls;
  if (h == nullptr) {
    if (s.watch != nullptr) [[unlikely]] {
      Tell(hold, sim::Call::close, 0);
    }
    return;
  }
  CheckNotClosed(h);
  Yield(hold, Point::close);
  Touch(sim::Resource::end, h->actor.id);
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
  Hold hold(s.mu);
  ++Self().calls;
  const std::int32_t slept = Sleep(Self(), ms);
  if (s.watch != nullptr) [[unlikely]] {
    Tell(hold, sim::Call::sleep, slept);
  }
  Yield(hold, Point::sleep);
}

Lock::Lock() {
  Sim& s = S();
  const Hold hold(s.mu);
  LockState state;
  state.id = s.inRun ? ++s.runLocks : -++s.otherLocks;
  s.locks[this] = state;
  NoteTouch(sim::Resource::lock, 0);  // the numbering of locks
}

Lock::~Lock() {
  Sim& s = S();
  const Hold hold(s.mu);
  if (s.locks[this].holder != nullptr) {
    Fail("a lock torn down while held");
  }
  for (const Thread* t : s.live) {
    if (t->actor.block == Block::lock && t->actor.lock == this) {
      Fail("a lock torn down while a worker waits for it");
    }
  }
  NoteTouch(sim::Resource::lock, 0);
  const LockState* const gone = &s.locks[this];
  std::erase_if(s.touchedLocks, [gone](const auto& entry) { return entry.second == gone; });
  s.locks.erase(this);
}

bool Lock::Enter() NO_THREAD_SAFETY_ANALYSIS {
  Sim& s = S();
  Hold hold(s.mu);
  Actor& me = Self();
  ++me.calls;
  LockState& state = s.locks[this];  // stays where it is while the lock exists
  if (state.holder == &me) {
    Fail("a lock entered again by the thread that holds it");
  }
  // It had to wait if the lock was held when it asked, was taken by another
  // before it got it, or was held until later in virtual time than the
  // caller's own (its clock moves on to the release).
  const bool heldWhenAsked = state.holder != nullptr;
  NoteTouch(sim::Resource::lock, state.id);  // whether it is free decides where it stops
  const std::int64_t entriesWhenAsked = state.entries;
  const std::int64_t askedAt = me.clock;
  // A thread that was just picked to run and has done nothing visible since
  // takes a free lock at once: holding it back here would only repeat the
  // choice that was just made.
  if (s.schedule.mode != sim::Mode::explore || !me.fresh || state.holder != nullptr) {
    me.block = Block::lock;
    me.lock = this;
    me.lockState = &state;
    Yield(hold, Point::enter);
  }
  me.fresh = false;
  const bool waited =
      heldWhenAsked || state.entries != entriesWhenAsked || state.releasedAt > askedAt;
  ++state.entries;
  state.holder = &me;
  me.holding = this;
  me.holdingState = &state;
  const auto touched =
      std::lower_bound(s.touchedLocks.begin(), s.touchedLocks.end(), state.id,
                       [](const auto& entry, std::int64_t id) { return entry.first < id; });
  if (touched == s.touchedLocks.end() || touched->first != state.id) {
    s.touchedLocks.insert(touched, {state.id, &state});
  }
  Touch(sim::Resource::lock, state.id);
  CarryFromRelease(me, state);
  if (s.listsCalls) {
    s.report.lockEntries.push_back(me.id);
  }
  if (s.watch != nullptr) [[unlikely]] {
    Tell(hold, sim::Call::enter, WatchedNumber(state));
  }
  return waited;
}

void Lock::Leave() NO_THREAD_SAFETY_ANALYSIS {
  Sim& s = S();
  Hold hold(s.mu);
  Actor& me = Self();
  ++me.calls;
  LockState& state = me.holding == this ? *me.holdingState : s.locks[this];
  if (state.holder != &me) {
    Fail("a lock left by a thread that does not hold it");
  }
  state.holder = nullptr;
  me.holding = nullptr;
  me.holdingState = nullptr;
  StampRelease(state, me);
  Touch(sim::Resource::lock, state.id);
  if (s.watch != nullptr) [[unlikely]] {
    Tell(hold, sim::Call::leave, state.number);
  }
  Yield(hold, Point::leave);
}

}  // namespace port
