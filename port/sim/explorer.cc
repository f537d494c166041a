#include "port/sim/explorer.h"

#include <algorithm>
#include <utility>

namespace port::sim {
namespace {

template <typename Ids>
bool Contains(const Ids& ids, std::int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

template <typename Steps>
bool HasStepOf(const Steps& steps, std::int64_t thread) {
  return std::any_of(steps.begin(), steps.end(),
                     [thread](const auto& s) { return s.thread == thread; });
}

}  // namespace

Explorer::Explorer(bool mainReadsGuarded, std::int64_t maxRuns)
    : mainReadsGuarded_(mainReadsGuarded), maxRuns_(maxRuns) {}

bool Explorer::BeginRun() {
  if (phase_ == Phase::over) {
    return false;
  }
  if (phase_ != Phase::notStarted) {
    counts_.redundant += redundant_ ? 1 : 0;
    ScheduleRaceReversals();
    if (!BackUpToUntriedChoice()) {
      phase_ = Phase::over;
      counts_.complete = true;
      return false;
    }
  }
  if (counts_.runs >= maxRuns_) {
    phase_ = Phase::over;
    return false;
  }
  phase_ = Phase::inRun;
  depth_ = 0;
  step_ = {};
  step_.byMain = true;
  redundant_ = false;
  ++counts_.runs;
  return true;
}

std::optional<std::size_t> Explorer::Choose(std::span<const std::int64_t> ready) {
  if (phase_ != Phase::inRun || ready.empty()) {
    return std::nullopt;
  }
  if (depth_ > 0) {
    points_[depth_ - 1].takenStep = std::move(step_);
  }
  if (depth_ == points_.size()) {
    // A point past the replayed part: the first thread not asleep goes on.
    ChoicePoint p;
    p.ready.assign(ready.begin(), ready.end());
    if (depth_ > 0) {
      const ChoicePoint& parent = points_[depth_ - 1];
      p.redundant = parent.redundant;
      for (const auto* steps : {&parent.asleep, &parent.tried}) {
        for (const ThreadStep& s : *steps) {
          if (s.thread != parent.taken && Commute(s.step, parent.takenStep)) {
            p.asleep.push_back(s);
          }
        }
      }
    }
    const auto awake = std::find_if(ready.begin(), ready.end(),
                                    [&](std::int64_t id) { return !HasStepOf(p.asleep, id); });
    p.redundant = p.redundant || awake == ready.end();
    p.taken = p.redundant ? ready.front() : *awake;
    p.toTry.push_back(p.taken);
    redundant_ = redundant_ || p.redundant;
    points_.push_back(std::move(p));
  } else if (!std::equal(ready.begin(), ready.end(), points_[depth_].ready.begin(),
                         points_[depth_].ready.end())) {
    return std::nullopt;
  }
  const ChoicePoint& p = points_[depth_++];
  step_ = {};
  step_.byMain = p.taken == kMainThread;
  return static_cast<std::size_t>(std::find(ready.begin(), ready.end(), p.taken) - ready.begin());
}

void Explorer::Touch(Resource resource, std::int64_t id) {
  if (phase_ == Phase::inRun) {
    step_.touched.push_back({resource, id});
    step_.touchesLock = step_.touchesLock || resource == Resource::lock;
  }
}

void Explorer::EndRun() {
  if (phase_ == Phase::inRun && depth_ > 0) {
    points_[depth_ - 1].takenStep = std::move(step_);
  }
  if (phase_ == Phase::inRun) {
    phase_ = Phase::betweenRuns;
  }
}

bool Explorer::Commute(const Footprint& a, const Footprint& b) const {
  // The main thread may read lock-guarded data without the lock (a whole-
  // value read of a balance): then it does not commute with a locked step.
  if (a.byMain != b.byMain && mainReadsGuarded_ && (a.touchesLock || b.touchesLock)) {
    return false;
  }
  return std::none_of(a.touched.begin(), a.touched.end(), [&b](const Touched& x) {
    return std::find(b.touched.begin(), b.touched.end(), x) != b.touched.end();
  });
}

// For each pair of dependent steps of different threads with nothing
// ordering them but each other (a race), makes sure that some thread that
// can start the other order is to be tried at the point of the first step.
// Only the part of the run before its first redundant point counts: past it,
// every order is covered elsewhere.
void Explorer::ScheduleRaceReversals() {
  std::size_t m = 0;
  while (m < points_.size() && !points_[m].redundant) {
    ++m;
  }
  const auto dependent = [&](std::size_t i, std::size_t j) {
    return points_[i].taken == points_[j].taken ||
           !Commute(points_[i].takenStep, points_[j].takenStep);
  };
  // before[j][i]: step i happens before step j.
  std::vector<std::vector<bool>> before(m, std::vector<bool>(m, false));
  for (std::size_t j = 0; j < m; ++j) {
    for (std::size_t i = 0; i < j; ++i) {
      if (dependent(i, j)) {
        before[j][i] = true;
        for (std::size_t k = 0; k < i; ++k) {
          before[j][k] = before[j][k] || before[i][k];
        }
      }
    }
  }
  for (std::size_t j = 0; j < m; ++j) {
    for (std::size_t i = 0; i < j; ++i) {
      if (points_[i].taken == points_[j].taken || !dependent(i, j)) {
        continue;
      }
      bool race = true;  // no step between orders i before j
      for (std::size_t k = i + 1; k < j && race; ++k) {
        race = !(before[k][i] && before[j][k]);
      }
      if (!race) {
        continue;
      }
      // The steps after i that do not depend on it, then j: the threads
      // whose first step there depends on none before it can lead.
      std::vector<std::size_t> v;
      for (std::size_t k = i + 1; k < j; ++k) {
        if (!before[k][i]) {
          v.push_back(k);
        }
      }
      v.push_back(j);
      std::vector<std::int64_t> leads;
      std::vector<std::int64_t> seen;
      for (std::size_t x = 0; x < v.size(); ++x) {
        const std::int64_t q = points_[v[x]].taken;
        if (Contains(seen, q)) {
          continue;
        }
        seen.push_back(q);
        bool first = true;
        for (std::size_t y = 0; y < x && first; ++y) {
          first = !before[v[x]][v[y]];
        }
        if (first) {
          leads.push_back(q);
        }
      }
      ChoicePoint& p = points_[i];
      const auto toTry = [&p](std::int64_t q) { return Contains(p.toTry, q); };
      const auto ready = [&p](std::int64_t q) { return Contains(p.ready, q); };
      if (std::any_of(leads.begin(), leads.end(), toTry)) {
        continue;
      }
      const std::int64_t other = points_[j].taken;
      if (ready(other) && Contains(leads, other)) {
        p.toTry.push_back(other);
      } else if (const auto q = std::find_if(leads.begin(), leads.end(), ready); q != leads.end()) {
        p.toTry.push_back(*q);
      } else {
        for (const std::int64_t q : p.ready) {
          if (!toTry(q)) {
            p.toTry.push_back(q);
          }
        }
      }
    }
  }
}

// Backs up to the last point with a thread to try that was neither tried
// from there nor is asleep there, and makes it the one taken.
bool Explorer::BackUpToUntriedChoice() {
  while (!points_.empty()) {
    ChoicePoint& p = points_.back();
    if (!p.redundant) {
      p.tried.push_back({p.taken, std::move(p.takenStep)});
      const auto next = std::find_if(p.ready.begin(), p.ready.end(), [&p](std::int64_t id) {
        return Contains(p.toTry, id) && !HasStepOf(p.asleep, id) && !HasStepOf(p.tried, id);
      });
      if (next != p.ready.end()) {
        p.taken = *next;
        return true;
      }
    }
    points_.pop_back();
  }
  return false;
}

}  // namespace port::sim
