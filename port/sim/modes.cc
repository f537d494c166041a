// The modes of the deterministic layer (thread_sim.h's Mode): where each may
// switch threads, and which thread it picks where more than one can go on,
// outside the searches (searches.cc).
#include <algorithm>

#include "port/sim/sim_internal.h"

namespace port::sim::internal {

void SetUpMode(const Schedule& schedule) {
  Sim& s = S();
  s.switchPoints = SwitchPoints(schedule.mode);
  s.steps = 0;
  s.lowPriority = -1;
  s.pathPos = 0;
  s.changeSteps.clear();
  s.main.priority = 0;
  if (schedule.mode != Mode::pct && schedule.mode != Mode::random) {
    return;  // seeding costs more than a small run: only the seeded modes pay for it
  }
  s.rng.seed(schedule.seed);
  if (schedule.mode == Mode::pct) {
    s.main.priority = static_cast<std::int64_t>(s.rng() >> 2);
  }
  // Drawn in Mode::random too, where they go unused, so that a seed printed
  // by an earlier build still replays its run.
  const auto span = static_cast<std::uint64_t>(std::max<std::int64_t>(schedule.expectedSteps, 1));
  for (int i = 1; i < schedule.depth; ++i) {
    s.changeSteps.push_back(1 + static_cast<std::int64_t>(s.rng() % span));
  }
}

std::int64_t NewPriority() {
  Sim& s = S();
  return s.schedule.mode == Mode::pct ? static_cast<std::int64_t>(s.rng() >> 2) : 0;
}

void CountPoint(Actor& me, std::span<Actor* const> ready) {
  Sim& s = S();
  if (s.schedule.mode != Mode::pct) {
    return;
  }
  ++s.steps;
  if (std::find(ready.begin(), ready.end(), &me) != ready.end() &&
      std::find(s.changeSteps.begin(), s.changeSteps.end(), s.steps) != s.changeSteps.end()) {
    me.priority = s.lowPriority--;
  }
}

std::size_t PickByMode(std::span<Actor* const> ready) {
  Sim& s = S();
  std::size_t taken = 0;
  switch (s.schedule.mode) {
    case Mode::pct:  // the highest priority
      for (std::size_t i = 1; i < ready.size(); ++i) {
        if (ready[i]->priority > ready[taken]->priority) {
          taken = i;
        }
      }
      break;
    case Mode::random:
      taken = static_cast<std::size_t>(s.rng() % ready.size());
      break;
    case Mode::timed:  // the least clock; of equal clocks the first in creation order
      for (std::size_t i = 1; i < ready.size(); ++i) {
        if (ClockGoingOn(*ready[i]) < ClockGoingOn(*ready[taken])) {
          taken = i;
        }
      }
      break;
    case Mode::explore:  // the path's choice, then the first
      if (s.pathPos < s.schedule.path.size()) {
        taken = s.schedule.path[s.pathPos];
        if (taken >= ready.size()) {
          Fail("the run took another course than the one replayed");
        }
      }
      break;
  }
  ++s.pathPos;
  return taken;
}

}  // namespace port::sim::internal
