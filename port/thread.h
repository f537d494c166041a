// The thread layer: the one place that knows about threads.
//
// Programs do not include this header or call it: they reach threads and
// locks through the ledger core (ledger/worker_slots.h, ledger/account.h,
// ledger/trace.h), whose calls the trace of a run sees. A call made here
// directly would be missing from every trace; the check test
// check.programs_reach_threads_through_ledger greps the program folders.
//
// It stands in for the platform's suspended-thread, wait and lock primitives
// with a small interface that the ledger programs use and nothing else.
// Two implementations exist behind this header, chosen at link time:
// thread_std.cc on real std::thread workers (the programs), and a test
// implementation that can schedule workers deterministically.
//
// Every function here is called by the main thread only, except
// Lock::Enter/Leave and SleepMs, which workers call.
#ifndef PORT_THREAD_H_
#define PORT_THREAD_H_

#include <cstdint>
#include <mutex>
#include <span>

#include "port/thread_annotations.h"

namespace port {

// A worker procedure: takes one pointer-sized argument and returns the
// worker's exit code. It must not throw.
using WorkerArg = std::uintptr_t;
using WorkerProc = std::uint32_t (*)(WorkerArg arg);

// A worker, owned by the caller from CreateSuspended until CloseThread.
struct Thread;
using ThreadHandle = Thread*;

// Creates a worker that will run proc(arg) once it is released, and not
// before. A creation the system refuses as temporary is tried again for
// some 10 ms (port/retry.h). Returns nullptr when the worker cannot be
// created (the standard library's std::system_error, memory, or the test
// seam, which fails it at once); nothing runs then.
ThreadHandle CreateSuspended(WorkerProc proc, WorkerArg arg);

// Lets a worker created by CreateSuspended run. Call at most once.
// Memory ordering: everything the caller wrote before Resume is visible to
// the worker.
void Resume(ThreadHandle h);

// Blocks until the worker has ended. Returns false if the wait failed
// (a null handle, or the test seam); the worker's state is then unknown.
// Memory ordering: after a true result, everything the worker wrote is
// visible to the caller.
bool WaitOne(ThreadHandle h);

// The result of WaitAny when the wait failed; never a valid index.
inline constexpr std::int64_t kWaitFailed = -1;

// Blocks until at least one worker of the set has ended and returns the
// lowest index among the ended ones. An ended worker stays ended until its
// handle is closed, so a later WaitAny sees it again. Returns kWaitFailed
// for an empty set, a set holding a null handle, or through the test seam.
// Memory ordering: as WaitOne, for the worker whose index is returned.
std::int64_t WaitAny(std::span<const ThreadHandle> hs);

// Blocks until every worker of the set has ended. An empty set returns at
// once. Returns false, without waiting, if the set holds a null handle or
// through the test seam. Memory ordering: as WaitOne, for every worker.
bool WaitAll(std::span<const ThreadHandle> hs);

// Releases a worker's resources. The worker must have ended (a successful
// wait showed it) or never have been released. A null handle is ignored.
void CloseThread(ThreadHandle h);

// Sleeps for at least ms milliseconds of steady time.
void SleepMs(std::int32_t ms);

// A mutual-exclusion lock, not recursive. Set up by its constructor and torn
// down by its destructor; it must not be held then.
class CAPABILITY("mutex") Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // Blocks until the calling thread holds the lock. Returns true when
  // another thread held it when it was asked for, so that the caller had to
  // wait, and false when it was taken at once (a trace shows the waits).
  // Memory ordering: what the previous holder wrote before Leave is visible.
  bool Enter() ACQUIRE();
  // REQUIRES: the calling thread holds the lock.
  void Leave() RELEASE();

 private:
  std::mutex mu_;
};

// Test seam: lets a test make a creation or a wait fail. The hook is asked
// before each operation with the operation and how many of that kind came
// before it in the process (counting from 0); returning true makes that
// operation fail as described above. Only tests set it; nullptr removes it.
//
// Op::start is asked before each try at starting a created worker's system
// thread, which only the real thread layer makes: returning true makes that
// try fail as temporary (EAGAIN), so CreateSuspended tries again, and the
// creation fails once every try did.
enum class Op { create, wait, start };  // wait: WaitOne, WaitAny or WaitAll
using FaultHook = bool (*)(Op op, std::uint64_t index);
void SetFaultHook(FaultHook hook);

}  // namespace port

#endif  // PORT_THREAD_H_
