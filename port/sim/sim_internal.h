// What the parts of the deterministic thread layer share (thread_sim.h is
// its interface). One simulated thread at a time holds the turn: at each
// call into the layer it passes it on, under Sim::mu, to the thread the
// schedule picks, and waits until it is handed back; a carrier (carrier.h)
// makes the hand-over, on real threads or on stacks of their own. So
// everything a program does between two calls into the layer happens
// without any other thread running, and the same schedule gives the same
// run.
//
// The parts, each a file:
//   turn.cc           the turn: who can go on, the pick, the hand-over, a
//                     worker's life on its strand, the step watch's call
//   thread_sim.cc     port/thread.h's calls on the simulated threads
//   run.cc            a run: Begin and End
//   modes.cc          the picks of pct, random, timed and a replayed path
//   searches.cc       the exploration and the state search driven by runs
//   virtual_clock.cc  how SleepMs, releases, locks and waits move the clocks
//   path_text.cc      paths as text, and a schedule described for a replay
//
// Thread safety: every function here is called with Sim::mu held by the
// thread that has the turn (Hold), unless it says otherwise.
#ifndef PORT_SIM_SIM_INTERNAL_H_
#define PORT_SIM_SIM_INTERNAL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "port/sim/carrier.h"
#include "port/sim/explorer.h"
#include "port/sim/state_search.h"
#include "port/sim/thread_sim.h"
#include "port/thread.h"

namespace port::sim::internal {

// What keeps a thread from going on.
enum class Block { none, lock, waitAny, waitAll, drain };

struct LockState;

struct Actor {
  std::int64_t id = 0;       // 0: the main thread
  Strand* strand = nullptr;  // the carrier's, while it can run
  Block block = Block::none;
  const Lock* lock = nullptr;             // Block::lock
  const LockState* lockState = nullptr;   // Block::lock: the lock's, as Sim::locks holds it
  std::vector<const Thread*> waitingFor;  // Block::waitAny, Block::waitAll
  std::int64_t clock = 0;                 // virtual ms
  std::int64_t priority = 0;              // Mode::pct
  // Has done nothing another thread can see since it last got the turn at
  // a point where it could have been held back.
  bool fresh = false;
  std::int64_t calls = 0;             // into the layer, in this run: where it is
  const Lock* holding = nullptr;      // the lock it entered last and holds
  LockState* holdingState = nullptr;  // its state, as Sim::locks holds it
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
  // The workers whose held updates under it made that value, each held
  // update reading what the last one wrote: worker K at bit K - 1, while
  // every one is among the first 64.
  std::uint64_t writers = 0;
  bool writersKnown = true;
};

// What the main thread holds, as far as the layer sees it: the handles it
// last waited on, what that wait gave, and the workers made since.
struct MainView {
  std::vector<std::int64_t> waitedOn;
  std::int64_t result = 0;
  std::vector<std::int64_t> createdSince;
};

}  // namespace port::sim::internal

namespace port {

// A worker, as port/thread.h's handle names it.
struct Thread {
  sim::internal::Actor actor;
  WorkerProc proc = nullptr;
  WorkerArg arg = 0;
  bool released = false;
  bool ended = false;
  bool cancelled = false;  // closed before it was released: never runs
  bool closed = false;
  bool joined = false;  // its strand is done with it
  std::int64_t endClock = 0;
};

}  // namespace port

namespace port::sim::internal {

// Where a running thread may hand over.
enum class Point { create, resume, wait, close, sleep, enter, leave, end, drain };

// The points where a mode may switch threads, a bit each (MaySwitchAt).
// Mode::explore does not switch where a switch cannot change what any
// thread sees: creating, closing and sleeping touch nothing that another
// thread reads.
constexpr std::uint32_t SwitchPoints(Mode mode) {
  constexpr auto bit = [](Point point) { return std::uint32_t{1} << static_cast<unsigned>(point); };
  const std::uint32_t all = ~std::uint32_t{0};
  return mode != Mode::explore
             ? all
             : all & ~(bit(Point::create) | bit(Point::close) | bit(Point::sleep));
}

struct Sim {
  std::mutex mu;
  Carrier* carrier = &ThreadCarrier();  // of the run
  Explorer explorer;  // BeginExploring's; in a run between BeginNextExplored and End
  // BeginStateSearch's; in a run between BeginNextSearched and EndSearched.
  std::unique_ptr<StateSearch> search;
  SearchProbe probe;
  std::string written;      // scratch: what a searched run wrote since its last point
  std::string told;         // scratch: what its threads did since then, in the probe's words
  std::int64_t chosen = 0;  // the thread that took the turn at a searched run's last point
  std::string key;          // scratch: a state's key in its first bytes (MakeStateKey)
  MainView mainView;
  // The locks entered in the run, by id; their states stay where they are
  // (a node of locks) while they exist.
  std::vector<std::pair<std::int64_t, const LockState*>> touchedLocks;
  std::vector<Actor*> ready;            // scratch: the threads that can go on
  std::vector<std::uint32_t> readyIds;  // scratch: their ids, for the state search
  // The step in progress since the last point of a searched run: what it
  // touched, and the thread chosen to take it.
  StepTouch stepTouch;
  std::int64_t stepRunner = 0;
  Actor main;
  Actor* running = &main;
  // Every handle of the run, in creation order; freed by End, so that a
  // handle used after CloseThread is caught rather than reused.
  std::vector<Thread*> threads;
  std::vector<Thread*> live;  // created, not ended, not cancelled
  Schedule schedule;
  // Its mode's, for MaySwitchAt.
  std::uint32_t switchPoints = SwitchPoints(Mode::explore);
  bool deferMainSwitch = false;        // of the run: see Resume
  bool searchMainReadsGuarded = true;  // BeginStateSearch's
  std::string description = "mode=explore path=";
  std::mt19937_64 rng;                    // Mode::pct and Mode::random
  std::vector<std::int64_t> changeSteps;  // Mode::pct
  std::int64_t steps = 0;                 // Mode::pct
  std::int64_t lowPriority = -1;          // Mode::pct
  std::size_t pathPos = 0;                // Mode::explore
  std::int64_t nextId = 1;
  bool inRun = false;
  std::int64_t runLocks = 0;
  std::int64_t otherLocks = 0;
  Report report;
  // Whether the report lists the calls (created, waitAnys, lockEntries): a
  // searched run's does not, its caller reading its choices alone.
  bool listsCalls = true;
  std::size_t choicesLast = 0;  // of the last run, for the room of the next
  std::unordered_map<const Lock*, LockState> locks;
  FaultHook faultHook = nullptr;
  std::uint64_t opCount[2] = {0, 0};
  StepWatch watch = nullptr;
  void* watchCtx = nullptr;
  std::int64_t watchedLocks = 0;  // numbered in the run so far
};

// The layer's state: one per process. The programs call port/thread.h's
// free functions, which have no object to reach, so the layer they run on
// is the process's. Made on first use (a process-wide Lock may be set up
// before other statics) and never destroyed (it may be torn down after
// them). Any thread. Once made, it is reached by a load and a test: the
// layer asks for it many times in every call, and a function's static
// guarded at each place that asks made those places dearer than their work.
inline std::atomic<Sim*> madeSim{nullptr};
[[gnu::cold]] Sim& MakeSim();
inline Sim& S() {
  Sim* const sim = madeSim.load(std::memory_order_acquire);
  return sim != nullptr ? *sim : MakeSim();
}

// Whether this thread holds Sim::mu for a run on fibers (Hold::ForRun).
inline thread_local bool holdingRun = false;

// Sim::mu, held by a call into the layer while it lasts, as a
// std::unique_lock would, and let go around a hand-over or a callback. A
// run on fibers has all its strands on the thread that began it, which
// holds the mutex from Begin to End instead: its calls, several a point,
// then take nothing, and another thread that calls in waits for the run's
// end rather than for a hand-over.
class Hold {
 public:
  explicit Hold(std::mutex& mu) : lock_(mu, std::defer_lock) { lock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  void lock() {
    if (!holdingRun) {
      lock_.lock();
    }
  }
  void unlock() {
    if (lock_.owns_lock()) {
      lock_.unlock();
    }
  }
  // Begin: a run on fibers keeps the mutex past this call, until EndRun;
  // a run on threads ends such a hold left by a run that never ended.
  void ForRun(bool onFibers) {
    if (onFibers && lock_.owns_lock()) {
      lock_.release();
      holdingRun = true;
    } else if (!onFibers) {
      EndRun();
    }
  }
  // End: the run's hold becomes this call's, let go as it returns.
  void EndRun() {
    if (holdingRun) {
      holdingRun = false;
      lock_ = std::unique_lock<std::mutex>(*lock_.mutex(), std::adopt_lock);
    }
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

// The thread that has the turn: only it calls into the layer.
inline Actor& Self() { return *S().running; }

// Stops the process, naming the schedule that replays the run. Any thread.
[[noreturn]] void Fail(const char* what);

[[noreturn]] void FailCalledByWorker(const char* call);
inline void CheckCalledByMain(const char* call) {
  Sim& s = S();
  if (s.running != &s.main) [[unlikely]] {
    FailCalledByWorker(call);
  }
}
void CheckNotClosed(const Thread* h);

// --- The turn (turn.cc) ---

// Hands over at a point and returns once the caller runs again, at which
// moment whatever blocked it no longer does.
void Yield(Hold& hold, Point point);

// Notes in the report that ready[taken] was chosen of ready, and returns it.
Actor* Chosen(std::span<Actor* const> ready, std::size_t taken);

// Gives a worker a strand; false if none can be had.
bool Start(Thread* th);
// Ends a worker that never ran, or was left unreleased.
void Cancel(Hold& hold, Thread* th);
// Waits until the worker's strand is done with it.
void Join(Hold& hold, Thread* th);

// Tells the step watch, which must be set, of the running thread's call.
void Tell(Hold& hold, Call call, std::int64_t other, std::span<const std::int64_t> ended = {});

// --- A run (run.cc) ---

// Begin on a carrier, and End with, for a searched run, its ending.
void BeginOn(const Schedule& schedule, Carrier& carrier);
Report EndOf(const std::string_view* ending);

// --- The modes (modes.cc) ---

// Sets up the mode's state for a run of schedule; s.rng is seeded here.
void SetUpMode(const Schedule& schedule);
// A new worker's priority in Mode::pct (0 in the other modes).
std::int64_t NewPriority();
// Whether the mode may switch threads at the point.
inline bool MaySwitchAt(Point point) {
  return (S().switchPoints >> static_cast<unsigned>(point) & 1) != 0;
}
// Counts a point where the caller could be switched for one of ready, and
// drops the caller's priority at a change point of Mode::pct if it is
// among them.
void CountPoint(Actor& me, std::span<Actor* const> ready);
// The index in ready (more than one) of the thread that goes on, by the
// schedule's mode, outside the searches.
std::size_t PickByMode(std::span<Actor* const> ready);

// --- The searches (searches.cc) ---

// The thread that goes on when a state search or an exploration is in a
// run (noting the choice), else nullptr.
Actor* PickBySearch(std::span<Actor* const> ready);
// Tells the exploration or the state search in a run that the run ended.
void EndSearchedRun(const std::string_view* ending);
// The running thread's step touches id of resource, for the state search
// alone: what the step checks without changing it (the exploration takes
// other care of those).
inline void NoteTouch(Resource resource, std::int64_t id) {
  StepTouch& touch = S().stepTouch;
  touch.bits |= TouchBit(resource, id);
  touch.lock = touch.lock || resource == Resource::lock;
}
// The same for the exploration and the state search.
inline void Touch(Resource resource, std::int64_t id) {
  Explorer& explorer = S().explorer;
  if (explorer.InRun()) {
    explorer.Touch(resource, id);
  }
  NoteTouch(resource, id);
}
// The turn passes to next within a step.
void Ran(const Actor& next);

// --- Virtual time (virtual_clock.cc) ---

// The clock a thread that can go on will have once the call it is in takes
// effect. REQUIRES: CanGoOn(a).
std::int64_t ClockGoingOn(const Actor& a);
// SleepMs: the sleeper's clock moves on by ms (none for a negative ms);
// returns the milliseconds slept.
std::int32_t Sleep(Actor& a, std::int32_t ms);
// Resume: the worker starts no earlier than the main thread released it.
void CarryToReleased(Thread& th);
// Lock::Leave and Lock::Enter: the next holder holds no earlier than the
// last let go.
void StampRelease(LockState& state, const Actor& a);
void CarryFromRelease(Actor& a, const LockState& state);
// A read of guarded data without the lock: no earlier than the latest
// release of every lock entered in the run.
void CarryToGuardedWrites(Actor& a);
// A worker's end, and a wait of the main thread returning for it.
void StampEnd(Thread& th);
void CarryFromEnd(const Thread& th);
// The end of a run: the latest of the main thread's clock and every end.
std::int64_t ElapsedMs();

}  // namespace port::sim::internal

#endif  // PORT_SIM_SIM_INTERNAL_H_
