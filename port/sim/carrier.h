// How the simulated threads of the deterministic layer take turns on the
// processor (turn.cc). Exactly one strand runs at a time; the running
// one hands the turn to another and waits until it is handed back. A carrier
// knows nothing of schedules: the layer decides who runs, the carrier only
// makes it so.
//
// Two carriers exist. ThreadCarrier gives every strand a real thread of its
// own and hands over with a semaphore: a kernel switch per hand-over, on any
// platform, and thread_local storage that belongs to each strand as the
// programs expect. FiberCarrier runs every strand on the calling thread,
// each on a stack of its own, and hands over in user space: a hand-over
// costs a few hundred nanoseconds instead of microseconds, but strands share
// the thread's thread_local storage, so it serves only runs in which the
// programs keep nothing there (the state search: no trace runs).
//
// Not thread-safe: only the running strand calls a carrier, and strands are
// made, dropped and joined by the main strand.
#ifndef PORT_SIM_CARRIER_H_
#define PORT_SIM_CARRIER_H_

namespace port::sim::internal {

// One simulated thread as a carrier runs it: each carrier's own kind of it,
// known to the layer only by this.
struct Strand {};

class Carrier {
 public:
  virtual ~Carrier() = default;

  // The strand of the thread that calls into the layer first, the main one.
  virtual Strand* Main() = 0;

  // A new strand that runs body(arg) when it is first handed the turn, or
  // nullptr when none can be had. body must end with Finish.
  virtual Strand* Launch(void (*body)(void*), void* arg) = 0;

  // Hands the turn from the caller's strand `from` to `to` and returns once
  // `from` has it again. Memory ordering: what `from` wrote before is
  // visible to `to`, and what ran meanwhile is visible to `from` after.
  virtual void Switch(Strand* from, Strand* to) = 0;

  // The last act of a body: hands the turn to `to`; `self` never runs again.
  virtual void Finish(Strand* self, Strand* to) = 0;

  // A launched strand that was never handed the turn will not run.
  virtual void Drop(Strand* s) = 0;

  // Waits until s has finished or been dropped, then takes it back; s must
  // not be used again. Called by a strand other than s.
  virtual void Join(Strand* s) = 0;
};

// Every platform's carrier.
Carrier& ThreadCarrier();

// The user-space carrier, or nullptr where there is none: a platform without
// it, or ThreadSanitizer, which cannot follow a stack switch it is not told
// of (the state search then runs on ThreadCarrier, as correct and slower).
Carrier* FiberCarrier();

}  // namespace port::sim::internal

#endif  // PORT_SIM_CARRIER_H_
