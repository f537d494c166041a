// A run of the deterministic layer: Begin sets it up, End lets its workers
// finish and reports it.
#include <algorithm>
#include <mutex>

#include "port/sim/sim_internal.h"

namespace port::sim {
namespace internal {

void BeginOn(const Schedule& schedule, Carrier& carrier) {
  CheckCalledByMain("Begin");
  Sim& s = S();
  Hold hold(s.mu);
  if (!s.threads.empty()) {
    Fail("Begin while the workers of the last run are still there: call End");
  }
  s.carrier = &carrier;
  s.main.strand = carrier.Main();
  s.schedule = schedule;
  s.deferMainSwitch = schedule.mode == Mode::explore && !schedule.mainReadsGuarded;
  s.description = Describe(schedule);
  s.nextId = 1;
  s.inRun = true;
  s.runLocks = 0;
  s.watchedLocks = 0;
  s.report = {};
  s.report.choices.reserve(s.choicesLast);  // one allocation, where a run is like the last
  s.listsCalls = true;
  s.main.clock = 0;
  s.main.calls = 0;
  s.main.fresh = false;
  s.main.holding = nullptr;
  s.main.holdingState = nullptr;
  s.mainView.waitedOn.clear();  // their room kept for the next run
  s.mainView.result = 0;
  s.mainView.createdSince.clear();
  s.touchedLocks.clear();
  s.stepTouch = {};
  s.stepRunner = 0;
  SetUpMode(schedule);
  hold.ForRun(&carrier == FiberCarrier());
  for (auto& [lock, state] : s.locks) {
    if (state.holder != nullptr) {
      Fail("Begin while a lock is held");
    }
    state.releasedAt = 0;
    state.number = 0;
    state.noted = false;
    state.value = 0;
    state.writers = 0;
    state.writersKnown = true;
  }
}

Report EndOf(const std::string_view* ending) {
  CheckCalledByMain("End");
  Sim& s = S();
  Hold hold(s.mu);
  s.report.leftRunning =
      std::count_if(s.live.begin(), s.live.end(), [](const Thread* t) { return t->released; });
  s.main.block = Block::drain;
  Yield(hold, Point::drain);
  EndSearchedRun(ending);
  while (!s.live.empty()) {
    Cancel(hold, s.live.front());
  }
  s.report.elapsedMs = ElapsedMs();
  for (Thread* t : s.threads) {
    s.report.unclosed += t->closed ? 0 : 1;
    Join(hold, t);
  }
  for (Thread* t : s.threads) {
    delete t;
  }
  s.threads.clear();
  s.inRun = false;
  s.choicesLast = s.report.choices.size();
  hold.EndRun();
  return std::move(s.report);  // before hold lets go
}

}  // namespace internal

void Begin(const Schedule& schedule) {
  internal::Carrier* const fibers = schedule.ownThreads ? nullptr : internal::FiberCarrier();
  internal::BeginOn(schedule, fibers != nullptr ? *fibers : internal::ThreadCarrier());
}

Report End() { return internal::EndOf(nullptr); }

void SetStepWatch(StepWatch watch, void* ctx) {
  internal::Sim& s = internal::S();
  const internal::Hold hold(s.mu);
  if (s.inRun) {
    internal::Fail("SetStepWatch during a run");
  }
  s.watch = watch;
  s.watchCtx = ctx;
}

}  // namespace port::sim
