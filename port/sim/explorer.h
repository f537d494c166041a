// Exhaustive exploration of the schedules of a small case, one run per
// schedule up to the order of steps that commute. The deterministic thread
// layer (thread_sim.h) drives it; it knows nothing of threads itself, so a
// test can drive it on steps of its own.
//
// A run is a sequence of steps. A step is what one thread does from one
// point where the scheduler may switch threads to its next such point. At
// each point the caller says which threads could go on, the explorer picks
// one, and the caller reports what that thread's step touches (Touch). Two
// steps of different threads commute when they touch no resource in common
// and, with mainReadsGuarded, not one of them is the main thread's while the
// other enters or leaves a lock. Schedules that differ only in the order of
// commuting steps give the same result; the explorer runs at least one of
// each class (race reversal after each run, with sleep sets that keep it
// from starting a class already run). A run that turns out to repeat a class
// already run is still run to its end, as the program must, and counted as
// redundant.
//
// What this assumes: every resource through which two threads' steps can
// affect each other is reported. The thread layer reports the locks, the
// releases and the ends of workers, and so takes the programs' word that
// threads share data only under a lock or across a release or a wait (plus,
// with mainReadsGuarded, the main thread's unlocked reads of guarded data).
// It also assumes that a run is determined by the choices made: replaying
// the choices of a run must give the same threads ready at every point
// (Choose returns nullopt where it does not).
//
// Example (the thread layer's loop, in short):
//   port::sim::Explorer explorer(/*mainReadsGuarded=*/true);
//   while (explorer.BeginRun()) {
//     while (...some thread can go on...) {
//       const std::optional<std::size_t> at = explorer.Choose(readyIds);
//       if (!at) ...the run took another course than the one it replays...
//       ...run thread readyIds[*at] to its next point, calling
//          explorer.Touch(port::sim::Resource::lock, n) for each lock n it
//          enters or leaves...
//     }
//     explorer.EndRun();
//   }
//   const port::sim::Exploration counts = explorer.Counts();
//
// Not thread-safe: one thread drives it (the thread layer, under its mutex).
#ifndef PORT_SIM_EXPLORER_H_
#define PORT_SIM_EXPLORER_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace port::sim {

// What a step can touch that a step of another thread can touch too, each
// known by a number that is the same in every run of a case.
enum class Resource : std::uint8_t {
  lock,     // a lock entered or left
  release,  // a worker let run: the Resume, and the worker's first step
  end,      // a worker's end: its last step, and the waits and closes that see it
};

struct Touched {
  Resource resource;
  std::int64_t id;
  bool operator==(const Touched&) const = default;
};

// The threads are known by ids that are the same in every run of a case;
// the main thread is 0.
inline constexpr std::int64_t kMainThread = 0;

// No bound on the number of runs.
inline constexpr std::int64_t kUnbounded = std::numeric_limits<std::int64_t>::max();

struct Exploration {
  std::int64_t runs = 0;       // runs begun
  std::int64_t redundant = 0;  // of them, repeats of a class already run
  // Every class was run; false while exploring, or when maxRuns cut it short.
  bool complete = false;
};

class Explorer {
 public:
  // maxRuns: BeginRun refuses a run beyond it, and the exploration is then
  // incomplete (unless that run would not have been needed).
  explicit Explorer(bool mainReadsGuarded = true, std::int64_t maxRuns = kUnbounded);

  // Starts the next run: true while one is left to run. Once it returns
  // false it always does.
  bool BeginRun();

  // A point where the threads `ready` (distinct ids, in the same order in
  // every run) could go on: returns the index in `ready` of the one that
  // goes on. nullopt outside a run, for an empty set, or where the run
  // replays the last one and `ready` differs from the last run's there
  // (the exploration cannot go on then).
  std::optional<std::size_t> Choose(std::span<const std::int64_t> ready);

  // The step of the thread last chosen (before the first choice: the main
  // thread's) touches `id` of `resource`. Ignored outside a run.
  void Touch(Resource resource, std::int64_t id);

  // The run is over: its last step is complete. Ignored outside a run.
  void EndRun();

  // Between a BeginRun that returned true and the EndRun of that run.
  bool InRun() const { return phase_ == Phase::inRun; }

  Exploration Counts() const { return counts_; }

 private:
  struct Footprint {
    std::vector<Touched> touched;
    bool byMain = false;
    bool touchesLock = false;
  };
  // A thread's step from a point, known to commute with what follows, or
  // already run from there.
  struct ThreadStep {
    std::int64_t thread;
    Footprint step;
  };
  struct ChoicePoint {
    std::vector<std::int64_t> ready;
    // Threads whose step from here commutes with everything run since it
    // was covered: running it first would only repeat a class already run.
    std::vector<ThreadStep> asleep;
    std::vector<ThreadStep> tried;     // run first from here, in runs before
    std::vector<std::int64_t> toTry;   // to run first from here, some tried
    std::int64_t taken = kMainThread;  // in the run in progress
    Footprint takenStep;
    bool redundant = false;  // every ready thread here was asleep
  };

  bool Commute(const Footprint& a, const Footprint& b) const;
  void ScheduleRaceReversals();
  bool BackUpToUntriedChoice();

  bool mainReadsGuarded_;
  std::int64_t maxRuns_;
  enum class Phase { notStarted, inRun, betweenRuns, over };
  Phase phase_ = Phase::notStarted;
  std::vector<ChoicePoint> points_;  // of the run in progress, from its start
  std::size_t depth_ = 0;            // points passed in the run in progress
  Footprint step_;                   // the step in progress
  bool redundant_ = false;           // the run in progress repeats a class
  Exploration counts_;
};

}  // namespace port::sim

#endif  // PORT_SIM_EXPLORER_H_
