// The turn of the deterministic layer (sim_internal.h): which threads can go
// on, the pick among them, the hand-over, and a worker's life on its strand.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "port/sim/sim_internal.h"

namespace port::sim::internal {
namespace {

bool CanGoOnBlocked(const Actor& a) {
  Sim& s = S();
  switch (a.block) {
    case Block::none:
      return true;
    case Block::lock:
      return a.lockState->holder == nullptr;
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

// Asked of every thread at every point: most are not blocked.
inline bool CanGoOn(const Actor& a) { return a.block == Block::none || CanGoOnBlocked(a); }

// Picks the thread to run next; `me` is the caller, which may be unable to
// go on (blocked or ended).
Actor* Choose(Actor& me, Point point) {
  Sim& s = S();
  // Where the mode does not switch, the caller goes on if it can, and the
  // other threads need not be looked at. So too where a thread that was
  // just picked to run and has done nothing visible since goes through a
  // wait that it need not wait at: a switch here would only repeat the
  // choice just made, as for a free lock (Lock::Enter). A worker at its end
  // cannot go on.
  const bool freshThrough = point == Point::wait && me.fresh && s.schedule.mode == Mode::explore;
  if ((!MaySwitchAt(point) || freshThrough) && point != Point::end && CanGoOn(me)) {
    return &me;
  }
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
  if (s.schedule.mode == Mode::pct) {  // the one that counts them
    CountPoint(me, ready);
  }
  if (Actor* const searched = PickBySearch(ready)) {
    return searched;
  }
  if (ready.size() == 1) {
    return ready.front();
  }
  return Chosen(ready, PickByMode(ready));
}

// Hands the turn to next and, unless next is the caller, waits until the
// turn comes back. The mutex is let go before next is woken, so that it
// does not wake only to wait for it (on fibers the run holds it: Hold).
void HandTo(Hold& hold, Actor& me, Actor& next) {
  Sim& s = S();
  s.running = &next;
  Ran(next);
  hold.unlock();
  s.carrier->Switch(me.strand, next.strand);
  hold.lock();
}

// A worker's life on its strand. Its last act hands the turn on for good.
void Body(void* arg) {
  auto* const th = static_cast<Thread*>(arg);
  Sim& s = S();
  Hold hold(s.mu);
  Touch(Resource::release, th->actor.id);  // ordered after the Resume that let it run
  th->actor.fresh = true;
  if (s.watch != nullptr) [[unlikely]] {
    Tell(hold, Call::start, 0);
  }
  hold.unlock();
  th->proc(th->arg);
  hold.lock();
  if (s.watch != nullptr) [[unlikely]] {
    Tell(hold, Call::end, 0);
  }
  th->ended = true;
  StampEnd(*th);
  Touch(Resource::end, th->actor.id);
  s.live.erase(std::find(s.live.begin(), s.live.end(), th));
  ++th->actor.calls;
  Actor* const next = Choose(th->actor, Point::end);
  s.running = next;
  Ran(*next);
  hold.unlock();
  s.carrier->Finish(th->actor.strand, next->strand);
}

}  // namespace

Sim& MakeSim() {
  static Sim* const sim = [] {
    auto* const made = new Sim;
    madeSim.store(made, std::memory_order_release);
    return made;
  }();
  return *sim;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "thread_sim: %s (replay: %s)\n", what, S().description.c_str());
  std::fflush(stderr);
  std::abort();
}

Actor* Chosen(std::span<Actor* const> ready, std::size_t taken) {
  S().report.choices.push_back(
      {static_cast<std::uint32_t>(taken), static_cast<std::uint32_t>(ready.size())});
  return ready[taken];
}

void FailCalledByWorker(const char* call) {
  std::fprintf(stderr, "thread_sim: %s called by a worker\n", call);
  Fail("the layer's main-thread calls are for the main thread");
}

void CheckNotClosed(const Thread* h) {
  if (h->closed) {
    Fail("a handle used after CloseThread");
  }
}

void Yield(Hold& hold, Point point) {
  Actor& me = Self();
  Actor* const next = Choose(me, point);
  if (next != &me) {
    HandTo(hold, me, *next);
  }
  me.block = Block::none;
  // Creating and closing touch nothing another thread sees (MaySwitchAt),
  // so a thread picked at its last point is as fresh after them as before:
  // the main thread goes from a wait through closing the worker it found
  // and making the next to its Resume in one step.
  me.fresh = MaySwitchAt(point) || (me.fresh && (point == Point::create || point == Point::close));
}

bool Start(Thread* th) {
  th->actor.strand = S().carrier->Launch(Body, th);
  return th->actor.strand != nullptr;
}

void Cancel(Hold& hold, Thread* th) {
  Sim& s = S();
  th->cancelled = true;
  s.live.erase(std::find(s.live.begin(), s.live.end(), th));
  s.carrier->Drop(th->actor.strand);
  Join(hold, th);
}

void Join(Hold& hold, Thread* th) {
  if (th->joined) {
    return;
  }
  hold.unlock();
  S().carrier->Join(th->actor.strand);
  hold.lock();
  th->joined = true;
}

// The mutex is let go while the watch runs, so that it may ask the layer
// (NowMs). The caller keeps the turn throughout, so no other thread runs,
// and the steps come in the order the calls took effect: a release or a
// sleep before the hand-over that follows it, an Enter or a wait once it
// returns.
void Tell(Hold& hold, Call call, std::int64_t other, std::span<const std::int64_t> ended) {
  Sim& s = S();
  const Step step{Self().id, call, other, Self().clock, {ended.begin(), ended.end()}};
  hold.unlock();
  s.watch(s.watchCtx, step);
  hold.lock();
}

}  // namespace port::sim::internal
