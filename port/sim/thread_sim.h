// Control of the deterministic thread layer, for the tests and for
// ledger_explore.
//
// port_threads_sim (its parts in sim_internal.h) implements port/thread.h
// with the same contract as the real layer, but lets only one thread run at
// a time: the main thread or one worker. At every call into the layer (and
// when a worker starts or ends) the running thread hands over to a thread
// that the schedule picks among those that can go on. SleepMs takes no real
// time; it moves the sleeper's clock. The programs run on it unchanged,
// through port/thread.h.
//
// A test links port_threads_sim in place of port_threads and brackets each
// run of a program with Begin and End:
//   port::sim::Begin(port::sim::Seeded(port::sim::Mode::pct, seed));
//   const auto result = Run(PooledLedger, input);
//   const port::sim::Report report = port::sim::End();
//   ...check result and report; on failure print Describe(schedule)...
//
// Misuse of the thread layer (a lock left by a thread that does not hold it,
// a handle used after it was closed, a running worker closed, a deadlock)
// stops the process at once with a message naming the schedule, so that the
// same schedule can be replayed.
#ifndef PORT_SIM_THREAD_SIM_H_
#define PORT_SIM_THREAD_SIM_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "port/sim/explorer.h"
#include "port/sim/state_search.h"

namespace port::sim {

enum class Mode {
  // Probabilistic concurrency testing: distinct random priorities, the
  // highest runnable thread runs, and at depth-1 random steps the running
  // thread drops below every other.
  pct,
  // A uniformly random choice among the runnable threads at every point.
  random,
  // The choices given in `path`, then always the first runnable thread; the
  // points where a switch cannot change what the programs see (creation,
  // closing, sleeping, a freshly picked thread taking a free lock) never
  // switch. The exploration below runs in this mode; a path replays one of
  // its runs.
  explore,
  // A run on an idle machine where only sleeps take time: at every call into
  // the layer (SleepMs included) the thread that can go on with the least
  // virtual clock (as End counts it, once its call would take effect: a
  // lock's release, a waited worker's end) goes on; of equal clocks, the
  // one created first, the main thread before every worker. So the main
  // thread is quick, a sleep under a lock holds it for its length, and a
  // thread never runs ahead of another's earlier step. No seed: one
  // schedule per case. Its Report's choices are the picks made where more
  // than one thread could go on, as in pct and random; they are not a path
  // for Mode::explore, which switches at fewer points.
  timed,
};

struct Schedule {
  Mode mode = Mode::explore;
  std::uint64_t seed = 0;
  int depth = 3;                     // pct only
  std::int64_t expectedSteps = 200;  // pct only: where change points fall
  std::vector<std::uint32_t> path;   // explore only
  // explore only: whether the main thread reads lock-guarded data without
  // the lock between its calls into the layer. If it does not, its switch
  // after a release waits for its next call, one point instead of two (a
  // path is a path of runs with the same setting).
  bool mainReadsGuarded = true;
  // Each simulated thread on a real thread of its own, as a trace needs (it
  // keeps a worker's data in thread-local storage). Without, the threads
  // take turns on the calling thread where the platform allows it
  // (carrier.h): the same run, with no kernel switch per hand-over.
  bool ownThreads = true;
};

inline Schedule Seeded(Mode mode, std::uint64_t seed) {
  Schedule schedule;
  schedule.mode = mode;
  schedule.seed = seed;
  return schedule;
}

// One point where more than one thread could run: `taken` of `of` runnable
// threads, counted in creation order (the main thread first).
struct Choice {
  std::uint32_t taken;
  std::uint32_t of;
};

// Workers are numbered from 1 in order of creation within a run.
struct WaitAnyCall {
  std::vector<std::int64_t> ids;  // 0 for a null handle
  std::vector<bool> ended;        // which had ended when the call returned
  std::int64_t result;
};

struct Report {
  std::vector<Choice> choices;
  std::vector<std::int64_t> created;  // id of each CreateSuspended, 0 on failure
  std::vector<WaitAnyCall> waitAnys;
  std::vector<std::int64_t> lockEntries;  // worker id of each Lock::Enter, in order
  std::int64_t maxAlive = 0;              // most workers created and not yet ended at once
  std::int64_t elapsedMs = 0;             // virtual time of the run, see below
  std::int64_t leftRunning = 0;           // released workers still alive when End began
  std::int64_t unclosed = 0;              // handles the program never closed
};

// Starts a run. Resets the workers' numbering and the clock; the fault hook
// and its counts are left as they are (SetFaultHook resets them).
void Begin(const Schedule& schedule);

// Ends a run from the main thread: lets every released worker that is still
// alive run to its end (a program may return without waiting, after a failed
// wait), ends the unreleased ones without running them, frees every handle
// and reports. Virtual time: every thread has a clock; SleepMs advances the
// sleeper's, and each hand-over of a lock, release of a worker and completed
// wait carries the later clock across, as does a read of guarded data
// without the lock (ReadGuarded) from the writes it may see, so elapsedMs is
// the longest chain of sleeps that had to follow one another.
Report End();

// A step watch: a narration of a run, one Step per call into the layer.
enum class Call : std::uint8_t {
  create,
  resume,
  close,
  waitOne,
  waitAny,
  waitAll,
  enter,
  leave,
  sleep,
  start,
  end,
};

struct Step {
  std::int64_t thread;  // 0 the main thread, else the worker's id (from 1, creation order)
  Call call;
  // create, resume, close: the worker's id (0 when the creation failed, or
  // for a null handle); waitOne, waitAll: 1 when it succeeded, 0 when not;
  // waitAny: its result; enter, leave: the lock's number (from 1, in order
  // of first Enter in the run); sleep: the milliseconds slept; start, end: 0.
  std::int64_t other;
  std::int64_t clockMs;  // the thread's virtual clock once the call has taken effect
  // A wait that succeeded: the workers whose ends it carried the clock from
  // (waitOne: its worker; waitAny: the one of its result; waitAll: every
  // one), by id. Empty for every other step.
  std::vector<std::int64_t> ended = {};
};

using StepWatch = void (*)(void* ctx, const Step& step);

// Sets the watch of every run from the next Begin on; nullptr removes it.
// REQUIRES: no run is in progress. The running thread calls it once each of
// its calls has taken effect (enter: once the lock is held; a wait: as it
// returns; resume, leave and sleep: before the hand-over that follows them;
// start: as a worker begins; end: as its procedure has returned), with the
// turn still its own, so the steps come in the order the run made them, in
// every mode and on a replayed path alike. The watch may call NowMs, and
// nothing else of the layer. Unset, it costs the test of a pointer per call.
void SetStepWatch(StepWatch watch, void* ctx);

// The calling thread's virtual time in milliseconds, as End counts it.
std::int64_t NowMs();

// The same time in nanoseconds: the clock for a trace of a run
// (ledger::trace::NsClock{port::sim::VirtualNs}).
std::int64_t VirtualNs();

// Exhaustive exploration (explorer.h): runs a case once for every schedule,
// up to the order of steps that commute (steps of different threads that
// touch no lock or worker in common; with mainReadsGuarded, the main
// thread's steps are taken to read lock-guarded data, so they never commute
// with a locked step). Each run is a run as between Begin and End, in
// Mode::explore; its path (PathOf, PathText) replays it alone. With maxRuns,
// exploration stops after that many runs and Explored() says it was not
// complete.
//
// Example:
//   port::sim::BeginExploring(/*mainReadsGuarded=*/true);
//   while (port::sim::BeginNextExplored()) {
//     ...run the case...
//     const port::sim::Report report = port::sim::End();
//     ...check it; on failure print PathText(PathOf(report))...
//   }
//   const port::sim::Exploration counts = port::sim::Explored();
//   ...counts.runs - counts.redundant distinct runs; counts.complete...
// and to replay one run whose path text was printed:
//   port::sim::Begin(*port::sim::ReplayOf("0.1.1.0"));
//   ...run the case...
//   port::sim::End();
//
// A run that turns out to repeat an earlier one up to such commuting steps
// still runs to its end and is counted as redundant. The reduction takes the
// programs' own word that threads share data only under a lock or across
// the layer's releases and waits (plus, with mainReadsGuarded, the main
// thread's unlocked reads); a program that broke it could hide a schedule
// here, which the seeded schedules and ThreadSanitizer still cover. It also
// takes a case to do the same in every run given the same choices: a run
// that does not stops the process (the case depends on something else, such
// as state left by the run before).
void BeginExploring(bool mainReadsGuarded, std::int64_t maxRuns = kUnbounded);
// Begins the next run of the exploration (as Begin does); false once every
// schedule was run or maxRuns were.
bool BeginNextExplored();
Exploration Explored();

// State search (state_search.h): every state the case can reach explored
// once, and every distinct output over every path through them. Its runs
// are runs as between Begin and End, in Mode::explore, each run's path
// (PathOf) replays it alone; but a run may begin by replaying its way to a
// state, so one run is not one schedule: the outcomes and their schedules
// come from ListSearched once the runs are over. Where the platform
// allows (carrier.h), a searched run's threads take turns in user space, on
// the calling thread: no trace may run then, and NowMs stops the process.
//
// A state's key, at each point where more than one thread can go on:
//   - every thread not yet closed: how many calls into the layer it made,
//     whether it is released, ended or cancelled, what blocks it, and
//     whether it has done nothing visible since it got the turn;
//   - the main thread's view of its workers: the handles of its last wait,
//     that wait's result, and the workers it made since;
//   - every lock entered in the run: its holder, the value the last held
//     update under it wrote (NoteGuardedValue) and, with mainReadsGuarded,
//     the workers whose held updates made it.
// A step's touches, for the steps that commute (state_search.h), are the
// exploration's (the locks it enters and leaves, the releases and ends it
// makes or sees) and what it checks before it decides where it stops: the
// lock a thread asks for, the ends a wait looks at; with mainReadsGuarded,
// the main thread's steps never commute with a locked one.
//
// So the search takes the programs' word, as the exploration above does,
// that threads share data only under a lock, and more: that the guarded
// data is the value noted, that a worker's own state at a point is decided
// by its transaction and its calls so far, and the main thread's by its
// calls so far and the workers it holds. It takes what a run writes to
// decide nothing (the probe reports it), and Lock::Enter's result and the
// clocks to feed only a trace.
//
// Example:
//   port::sim::BeginStateSearch({}, {TakeWritten, &myOutput}, /*mainReadsGuarded=*/true);
//   while (port::sim::BeginNextSearched()) {
//     ...run the case...
//     port::sim::EndSearched("status 0");
//   }
//   const port::sim::OutcomeListing all = port::sim::ListSearched(100);
//   port::sim::EndStateSearch();
struct SearchProbe {
  // Appends to `into` what the run wrote since the last call (or its start).
  void (*written)(void* ctx, std::string& into) = nullptr;
  void* ctx = nullptr;
  // Optional: appends what the threads did since the last call, in the
  // caller's words (from its step watch, say), kept as the words of the
  // graph's step that the run took (StepGraph::Step::told); `thread` is the
  // one that took the turn at the last point (0 the main thread, else the
  // worker's id), which need not have done anything visible since.
  void (*told)(void* ctx, std::int64_t thread, std::string& into) = nullptr;
};
// mainReadsGuarded: as Schedule's, for every run.
void BeginStateSearch(const SearchBounds& bounds, SearchProbe probe, bool mainReadsGuarded);
// Begins the next run (as Begin does); false once every step was explored
// or a bound was reached.
bool BeginNextSearched();
// Ends a searched run (as End does); ending tells outcomes with the same
// output apart (the program's exit status, say). The report leaves out the
// lists of calls (created, waitAnys, lockEntries), which a search has no
// use for: the choices give the run's path.
Report EndSearched(std::string_view ending);
SearchCounts Searched();
// The outcomes of the search (outcomes.h): all counted, the first `list`
// listed, within the search's bound on memory, and each output sought found
// among them.
// Ends the search's runs: what it kept to explore states goes first, to make
// room. hooks as ListOutcomes's: what the listing tells as it goes.
OutcomeListing ListSearched(std::size_t list, std::span<const Sought> sought = {},
                            const ListingHooks& hooks = {});
// The graph of states the search recorded, once ListSearched has ended its
// runs; nullptr without a search. Valid until EndStateSearch.
const StepGraph* SearchedGraph();
// Frees what the search holds.
void EndStateSearch();

// The calling thread's held update under the lock it entered last wrote
// value: the guarded data of that lock, for a state's key. The thread must
// hold the lock. The lock also keeps which workers' held updates made its
// value (each reads what the one before wrote): with mainReadsGuarded, a
// state's key holds them too.
void NoteGuardedValue(std::int64_t value);

// What a read of lock-guarded data without the lock sees, made by the
// calling thread between its calls into the layer (pooled_ledger's lines):
// the workers whose held updates made the values noted under every lock
// entered in the run (NoteGuardedValue), worker K at bit K - 1, when every
// one of them is among the first 64 (known). The reader's clock moves up to
// the latest release of each of those locks, since what it reads was written
// by then: on the paths the explorer draws and traces, a line is then no
// earlier than the holds whose balance it shows.
struct GuardedRead {
  std::uint64_t writers = 0;
  bool known = true;
};
GuardedRead ReadGuarded();

// The path of a run, for replaying it with Mode::explore.
std::vector<std::uint32_t> PathOf(const Report& report);

// A path as text: its choices joined by dots ("0.1.1.0", empty for a run
// without a choice), as Describe writes it.
std::string PathText(std::span<const std::uint32_t> path);

// The schedule that replays the path `text` as PathText writes it; nullopt
// unless it is that (numbers below 2^32 joined by single dots).
std::optional<Schedule> ReplayOf(std::string_view text);

// A one-line description from which the same run can be replayed.
std::string Describe(const Schedule& schedule);

}  // namespace port::sim

#endif  // PORT_SIM_THREAD_SIM_H_
