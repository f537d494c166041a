// A trace of a run: what each thread did and when, in the Chrome trace event
// format (one JSON object {"traceEvents": [...]}, times in microseconds from
// the start of the trace, every event of pid 1), which ledger_timeline draws
// as a picture or a page, and Perfetto reads as it stands.
//
// Lanes and events:
//   tid 0, "main": "line" (an instant: sn and the balance the transaction
//     line shows) as each line is written; "read" for each read of standard
//     input that had to wait for bytes; "slot wait" for each wait for a
//     worker to end before the next transaction, "final wait" for the wait
//     for every worker after the last one; "stdout failed", an instant,
//     when a write of standard output failed (bytes: how many bytes had
//     reached standard output in all, on Windows counted before each line
//     end became CR LF; error and reason: the system's error number and
//     its text): the lines whose events come before it but lie past those
//     bytes never arrived, and none is written after it.
//   tid slot + 1, "slot 1", "slot 2", ...: "worker", from its release to its
//     end (sn, amount: the value read, negative for a withdrawal, account;
//     and before, after: the balance read and the one written, when its
//     update took no lock, as relay_ledger's);
//     "lock wait", from asking for the lock to holding it, only where
//     another thread held it; "hold", from taking the lock to leaving it
//     (account, before: the balance read, after: the balance written).
//
// A run that is killed leaves its trace without the closing "]}" (and
// perhaps with a last event cut off): a reader takes the events up to the
// last whole one and knows that the trace was cut short. What it holds
// goes out at the start and before every wait of the main thread (a read
// that waits, a slot wait, the final wait), so a killed run loses at most
// what it did since its last wait.
//
// How the events get out without changing what they show: only the main
// thread writes the trace, into a fixed buffer written out as it fills. A
// worker notes its times and balances in the record of its own slot, which
// no other thread touches while it runs; the main thread reads the record
// only after a wait of the thread layer has shown that the worker ended
// (the wait orders the worker's writes before the reads), writes its events
// and only then reuses the slot. So tracing adds no lock, no atomic and no
// call into the thread layer to those the program makes: the same schedule
// runs the same way (the deterministic scheduler's tests show it), and a
// worker pays only for reading the clock.
//
// Memory is fixed: the buffer and one record per slot, whatever the input.
// While no trace runs, every hook costs the test of a flag (the main
// thread's) or of a thread-local pointer (a worker's). A write that fails
// stops the trace for the rest of the run, silently: the file keeps what
// was written before it (not valid JSON then), and the run's output and
// exit status do not change.
#ifndef LEDGER_TRACE_H_
#define LEDGER_TRACE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "ledger/console.h"
#include "port/thread.h"

namespace ledger::trace {

// The trace's clock: nanoseconds since the trace began, read by the main
// thread and by the workers. It must never run backwards along what the
// thread layer orders (a lock handed on, a release, a wait). A type of its
// own, so that a clock of another unit is not passed by mistake: the
// deterministic scheduler's time in nanoseconds is NsClock{port::sim::VirtualNs}.
struct NsClock {
  std::int64_t (*now)() = nullptr;  // nullptr: the steady clock, counted from Begin
};

// Starts a trace that goes out through write(ctx, ...), in pieces of up to
// the buffer's size; a write that fails (a result other than 0) ends it.
// program names the process. REQUIRES: no worker of an earlier trace still
// runs.
void Begin(WriteFn write, void* ctx, std::string_view program, NsClock clock = {});

// For a program's main, before the program reads anything: starts a trace
// into the file that LEDGER_TRACE names, the path taken as it is, and times
// the reads of con.in that have to wait. Returns true when the variable is
// unset or empty (then nothing is traced) or the trace has begun. Returns
// false when the file cannot be opened, having reported
//   <program>: cannot open the trace file "<path>": <the system's reason>
// or when it is the same file as a standard stream, left as it was, having
// reported
//   <program>: the trace file "<path>" is standard input (output, error)
// with the path's non-printable bytes (and " and \) written as \xHH. Its
// writes of con.out are watched for a failure ("stdout failed").
bool BeginFromEnvironment(Console& con);

// Writes the end of the trace and what is left of it, and closes its file.
// Workers not yet seen to end by a wait are left out. Nothing when no trace
// runs.
void End();

// The most worker slots a run may have, 0 to kMaxSlots - 1: the trace keeps
// a record for each (ledger/worker_slots.h hands them out).
inline constexpr std::size_t kMaxSlots = 16;

namespace internal {
extern bool active;  // main thread only
void WriteLine(std::int64_t sn, std::int64_t balance);
port::ThreadHandle CreateTraced(std::int64_t slot, port::WorkerProc proc, port::WorkerArg arg);
void WriteReleased(std::int64_t slot, std::int64_t sn, std::int64_t amount, std::int64_t account);
std::int64_t TracedWaitAny(std::span<const port::ThreadHandle> hs);
bool TracedWaitOne(port::ThreadHandle h);
bool TracedWaitAll(std::span<const port::ThreadHandle> hs);
}  // namespace internal

// --- Hooks of the main thread -------------------------------------------
// Inline, so that without a trace each is the test of a flag before the
// thread layer's own call.

// A transaction line has been written with this sn and balance.
inline void Line(std::int64_t sn, std::int64_t balance) {
  if (internal::active) [[unlikely]] {
    internal::WriteLine(sn, balance);
  }
}

// port::CreateSuspended for the worker of a slot (relay_ledger's one worker:
// slot 0). REQUIRES: the slot's last worker, if any, was seen to end by one
// of the waits below.
inline port::ThreadHandle CreateSuspended(std::int64_t slot, port::WorkerProc proc,
                                          port::WorkerArg arg) {
  if (internal::active) [[unlikely]] {
    return internal::CreateTraced(slot, proc, arg);
  }
  return port::CreateSuspended(proc, arg);
}

// The slot's worker, just created, is about to be released with this
// transaction: its "worker" event starts now.
inline void Released(std::int64_t slot, std::int64_t sn, std::int64_t amount,
                     std::int64_t account) {
  if (internal::active) [[unlikely]] {
    internal::WriteReleased(slot, sn, amount, account);
  }
}

// port::WaitAny and port::WaitOne, as a "slot wait", and port::WaitAll, as
// the "final wait". Each writes the events of the workers that the wait
// shows to have ended.
inline std::int64_t WaitAny(std::span<const port::ThreadHandle> hs) {
  if (internal::active) [[unlikely]] {
    return internal::TracedWaitAny(hs);
  }
  return port::WaitAny(hs);
}

inline bool WaitOne(port::ThreadHandle h) {
  if (internal::active) [[unlikely]] {
    return internal::TracedWaitOne(h);
  }
  return port::WaitOne(h);
}

inline bool WaitAll(std::span<const port::ThreadHandle> hs) {
  if (internal::active) [[unlikely]] {
    return internal::TracedWaitAll(hs);
  }
  return port::WaitAll(hs);
}

// --- Hooks of a worker (of the one update each worker makes) -------------

// lock.Enter(), timing a "lock wait" when the lock was held.
void Enter(port::Lock& lock) ACQUIRE(lock);

// lock.Leave(), ending the "hold" first.
void Leave(port::Lock& lock) RELEASE(lock);

// The balance the held update read and the one it wrote back.
void Held(std::int64_t before, std::int64_t after);

// The balance an update without a lock read and the one it wrote back.
void Unguarded(std::int64_t before, std::int64_t after);

}  // namespace ledger::trace

#endif  // LEDGER_TRACE_H_
