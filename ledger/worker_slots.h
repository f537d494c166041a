// Worker slots: at most a fixed number of workers alive at once, one per
// slot. The first slot-count transactions take slots 0, 1, 2 ... in order
// without waiting; every later one waits for any worker to end and reuses
// the lowest-numbered ended slot, closing its old handle. Only the main
// thread touches the slots.
//
// Example, for each transaction:
//   const std::int64_t slot = TakeSlot(slots);
//   if (!IsSlot(slots, slot)) { ...the wait failed... }
//   if (!StartWorker(slots, slot, proc, arg)) { ...not started... }
//   ...
//   ReleaseWorker(slots, slot);
//   EndPass(slots);
// and after the last one: WaitForStarted(slots), then CloseSlots(slots).
// relay_ledger's one worker at a time is a single slot, 0, that it starts,
// releases, waits for (WaitForWorker) and closes (CloseWorker) in turn.
//
// This is how a program reaches threads: through these calls, which the
// trace of a run (ledger/trace.h) sees, and through the locks of
// ledger/account.h. A program never calls port/thread.h itself (the check
// test check.programs_reach_threads_through_ledger greps its folder).
#ifndef LEDGER_WORKER_SLOTS_H_
#define LEDGER_WORKER_SLOTS_H_

#include <cstdint>
#include <span>

#include "ledger/console.h"
#include "port/thread.h"

namespace ledger {

// A worker's procedure and argument, and a handle of a worker in a slot.
using WorkerArg = port::WorkerArg;
using WorkerProc = port::WorkerProc;
using ThreadHandle = port::ThreadHandle;

// At most trace::kMaxSlots slots.
struct WorkerSlots {
  std::span<ThreadHandle> hThreads;  // null: the slot holds no worker
  std::int64_t nextSlot = 0;
  std::int64_t position = 1;  // one more than the transactions handled
};

// Returns the slot for the next worker. Once every slot has been used, it
// first waits for any worker to end, closes that slot's handle and returns
// its index. If that wait fails, returns the wait's result, which is not a
// slot index (see IsSlot), and changes nothing.
std::int64_t TakeSlot(WorkerSlots& slots);

// True when the next TakeSlot waits for a worker to end: every slot has been
// used once. Lets a program flush its output before that wait.
bool TakeSlotWaits(const WorkerSlots& slots);

bool IsSlot(const WorkerSlots& slots, std::int64_t slot);

// Creates a worker suspended in the slot taken. Returns false, leaving the
// slot empty, when it cannot be created.
bool StartWorker(WorkerSlots& slots, std::int64_t slot, WorkerProc proc, WorkerArg arg);

// Lets the worker just started in the slot run.
void ReleaseWorker(WorkerSlots& slots, std::int64_t slot);

// One wait for the worker in the slot to end, a "slot wait" of the trace.
// Returns false if the wait failed: the worker may still be running.
bool WaitForWorker(const WorkerSlots& slots, std::int64_t slot);

// Closes the slot's worker and empties the slot. REQUIRES: a wait showed
// that the worker ended.
void CloseWorker(WorkerSlots& slots, std::int64_t slot);

// Ends a pass of the reading loop.
void EndPass(WorkerSlots& slots);

// One wait for every worker held in a slot; true at once when none is.
// Returns false if the wait failed: the workers may still be running.
bool WaitForStarted(const WorkerSlots& slots);

// A wait for workers, wait() (WaitForStarted or WaitForWorker), that may
// fail. A failed wait leaves their ends unknown: it is reported as problem
// about subject, status becomes a system failure, and one more wait
// decides whether what the workers wrote can still be vouched for. Returns true once a wait
// succeeded; false when both failed, and the workers may still be running.
template <class WaitFn>
bool WaitAgainOnFailure(Console& con, Subject subject, std::string_view problem, int& status,
                        WaitFn wait) {
  if (wait()) {
    return true;
  }
  ReportProblem(con, subject, problem);
  status = WithSystemFailure(status);
  return wait();
}

// Closes every handle held in a slot, exactly once each.
// REQUIRES: WaitForStarted returned true.
void CloseSlots(WorkerSlots& slots);

}  // namespace ledger

#endif  // LEDGER_WORKER_SLOTS_H_
