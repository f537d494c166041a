// Virtual time in the deterministic layer (thread_sim.h's End says what it
// counts). Every thread has a clock in milliseconds; only SleepMs moves one
// on by itself, and each hand-over that orders one thread after another (a
// release, a lock let go and taken, a wait that returns for a worker's end)
// carries the later clock across. So a run's time is its longest chain of
// sleeps that had to follow one another, whatever the schedule. A read of
// guarded data without the lock (ReadGuarded) is no earlier than the writes
// it may see.
#include <algorithm>
#include <mutex>

#include "port/sim/sim_internal.h"

namespace port::sim::internal {

std::int64_t ClockGoingOn(const Actor& a) {
  std::int64_t clock = a.clock;
  switch (a.block) {
    case Block::none:
    case Block::drain:
      break;
    case Block::lock:
      clock = std::max(clock, a.lockState->releasedAt);
      break;
    case Block::waitAny: {
      // WaitAny returns for the first ended worker of its set.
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

std::int32_t Sleep(Actor& a, std::int32_t ms) {
  const std::int32_t slept = std::max<std::int32_t>(ms, 0);
  a.clock += slept;
  return slept;
}

void CarryToReleased(Thread& th) { th.actor.clock = std::max(th.actor.clock, S().main.clock); }

void StampRelease(LockState& state, const Actor& a) { state.releasedAt = a.clock; }

void CarryFromRelease(Actor& a, const LockState& state) {
  a.clock = std::max(a.clock, state.releasedAt);
}

void CarryToGuardedWrites(Actor& a) {
  // A held update writes just before it lets its lock go, so no value under
  // a lock was written after the lock's last release.
  for (const auto& [id, state] : S().touchedLocks) {
    a.clock = std::max(a.clock, state->releasedAt);
  }
}

void StampEnd(Thread& th) { th.endClock = th.actor.clock; }

void CarryFromEnd(const Thread& th) { S().main.clock = std::max(S().main.clock, th.endClock); }

std::int64_t ElapsedMs() {
  Sim& s = S();
  std::int64_t elapsed = s.main.clock;
  for (const Thread* t : s.threads) {
    elapsed = std::max(elapsed, t->endClock);
  }
  return elapsed;
}

}  // namespace port::sim::internal

namespace port::sim {

std::int64_t NowMs() {
  internal::Sim& s = internal::S();
  const internal::Hold hold(s.mu);
  if (s.search != nullptr && s.search->InRun()) {
    // A state's key leaves the clocks out (searches.cc).
    internal::Fail("the virtual clock read in a run of a state search");
  }
  return internal::Self().clock;
}

std::int64_t VirtualNs() { return NowMs() * 1000000; }

}  // namespace port::sim
