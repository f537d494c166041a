// Every output a program can give for one input: its logic run once per
// schedule of the deterministic thread layer (port/sim/thread_sim.h), up to
// the order of steps that commute, and the distinct outputs gathered.
//
// Example:
//   const Exploration e = ExploreSchedules(*FindTarget("pooled_ledger"), "10 20 30 40 0");
//   for (const Outcome& o : e.outcomes) ...o.output, o.schedules, PathText(o.path)...
//
// Needs the deterministic thread layer linked in place of the real one
// (port_threads_sim), and the main thread to itself: it drives the layer.
#ifndef EXPLORE_EXPLORATION_H_
#define EXPLORE_EXPLORATION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "explore/memory_run.h"
#include "explore/target.h"
#include "port/sim/thread_sim.h"

namespace explore {

// Schedules are counted up to the order of steps that commute: a run that
// repeats the order of one before (the search runs some) is not counted.
struct Outcome {
  RunOutput output;
  std::int64_t schedules = 0;  // that gave it
  // The choices of the first of them: LEDGER_SIM_PATH replays it.
  std::vector<std::uint32_t> path;
};

struct Exploration {
  std::vector<Outcome> outcomes;  // in the order first found
  std::int64_t schedules = 0;     // in all
  std::int64_t runs = 0;          // repeats included
  bool complete = false;          // every schedule was run
};

// Runs target's program on input under every schedule, or stops after
// maxRuns runs (repeats included: they are the work).
Exploration ExploreSchedules(const Target& target, std::string_view input,
                             std::int64_t maxRuns = port::sim::kUnbounded);

// One run of target's program on input under schedule.
struct ScheduledRun {
  RunOutput output;
  port::sim::Report report;
};
ScheduledRun RunSchedule(const Target& target, std::string_view input,
                         const port::sim::Schedule& schedule);

// Whether path is a schedule of this input: each of its choices one of the
// threads that can go on there, and none past the run's last choice. The
// layer stops the process on a path that does not fit; this finds out
// first, with a run per choice that is not the first thread. Empty when it
// fits, else what does not.
std::string PathProblem(const Target& target, std::string_view input,
                        const std::vector<std::uint32_t>& path);

}  // namespace explore

#endif  // EXPLORE_EXPLORATION_H_
