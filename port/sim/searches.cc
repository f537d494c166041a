// The searches the deterministic layer drives through its runs: the
// exploration of schedules (explorer.h) and the search of states
// (state_search.h), each told of a run's points and its end, and for the
// state search the key of every state (thread_sim.h says what is in it).
#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "port/sim/sim_internal.h"

namespace port::sim::internal {
namespace {

// A state's key for the search (thread_sim.h says what is in it): every
// thread's place and what blocks it, the main thread's view of its
// workers, and the holder and guarded value of every lock entered. The
// clocks are left out: they decide only what NowMs and Enter report, which
// the programs use for their trace alone, and no trace runs in a search.
// Seven bits a byte, the last byte's top bit clear, after folding the sign
// into the lowest bit: a number takes one byte or two in a key, as the
// small ones of a state do, and ends where its bytes say.
constexpr std::size_t kMostNumberBytes = 10;  // 64 bits, 7 a byte

char* PutKeyNumber(char* at, std::int64_t n) {
  auto u = (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63);
  while (u >= 0x80) {
    *at++ = static_cast<char>((u & 0x7f) | 0x80);
    u >>= 7;
  }
  *at++ = static_cast<char>(u);
  return at;
}

constexpr std::size_t kMostActorBytes = 2 * kMostNumberBytes + 2;

char* PutActorKey(char* at, const Actor& a) {
  at = PutKeyNumber(at, a.calls);
  *at++ = static_cast<char>(a.block);
  *at++ = static_cast<char>(a.fresh);
  if (a.block == Block::lock) {
    at = PutKeyNumber(at, a.lockState->id);
  }
  return at;
}

// A worker as the main thread holds it, in a state's key: by its id while
// it has more to do; once it has ended, or was never released, all such are
// alike (what the main thread can still do with one, wait on it and close
// it, does not depend on which it is), and a closed one is held no more.
std::int64_t HeldAs(std::int64_t id) {
  if (id == 0) {
    return 0;
  }
  const Thread* const t = S().threads[static_cast<std::size_t>(id - 1)];
  if (t->closed) {
    return 0;
  }
  if (t->cancelled) {
    return -2;
  }
  return t->ended ? -1 : id;
}

// Which workers made a lock's value, for a main thread that reads it
// unlocked: lines that show one balance made of different amounts tell
// different things (ReadGuarded), so their states are kept apart.
char* PutWritersKey(char* at, const LockState& state) {
  *at++ = static_cast<char>(state.writersKnown);
  return PutKeyNumber(at, static_cast<std::int64_t>(state.writers));
}

constexpr std::size_t kMostLockBytes = 4 * kMostNumberBytes + 2;

// The key, written in s.key's bytes, which only grow: a point writes it
// with no check of room per byte, having made room for the most it takes.
std::string_view MakeStateKey() {
  Sim& s = S();
  const MainView& view = s.mainView;
  const std::size_t most =
      kMostActorBytes + (5 + view.waitedOn.size() + view.createdSince.size()) * kMostNumberBytes +
      s.threads.size() * (kMostNumberBytes + 1 + kMostActorBytes) +
      s.touchedLocks.size() * kMostLockBytes;
  if (s.key.size() < most) {
    s.key.resize(most);
  }
  char* const start = s.key.data();
  char* at = start;
  // Every list is preceded by its length, so that no two states share a key.
  at = PutActorKey(at, s.main);
  at = PutKeyNumber(at, static_cast<std::int64_t>(view.waitedOn.size()));
  for (const std::int64_t id : view.waitedOn) {
    at = PutKeyNumber(at, HeldAs(id));
  }
  at = PutKeyNumber(at, view.result);
  at = PutKeyNumber(at, static_cast<std::int64_t>(view.createdSince.size()));
  for (const std::int64_t id : view.createdSince) {
    at = PutKeyNumber(at, HeldAs(id));
  }
  // Threads with nothing more to do are where HeldAs tells they are held.
  const auto busy = [](const Thread* t) { return !t->closed && !t->ended && !t->cancelled; };
  at = PutKeyNumber(at, std::count_if(s.threads.begin(), s.threads.end(), busy));
  for (const Thread* t : s.threads) {
    if (busy(t)) {
      at = PutKeyNumber(at, t->actor.id);
      *at++ = static_cast<char>(t->released);
      at = PutActorKey(at, t->actor);
    }
  }
  at = PutKeyNumber(at, static_cast<std::int64_t>(s.touchedLocks.size()));
  for (const auto& [id, state] : s.touchedLocks) {
    at = PutKeyNumber(at, id);
    at = PutKeyNumber(at, state->holder == nullptr ? -1 : state->holder->id);
    *at++ = static_cast<char>(state->noted);
    at = PutKeyNumber(at, state->value);
    if (s.schedule.mainReadsGuarded) {
      at = PutWritersKey(at, *state);
    }
  }
  return {start, static_cast<std::size_t>(at - start)};
}

std::size_t SearchChoice(std::span<Actor* const> ready) {
  Sim& s = S();
  s.written.clear();
  s.probe.written(s.probe.ctx, s.written);
  const std::string_view key = s.search->NeedsKey() ? MakeStateKey() : std::string_view();
  s.told.clear();
  if (s.probe.told != nullptr) {
    s.probe.told(s.probe.ctx, s.chosen, s.told);
  }
  s.readyIds.resize(ready.size());
  for (std::size_t i = 0; i < ready.size(); ++i) {
    s.readyIds[i] = static_cast<std::uint32_t>(ready[i]->id);
  }
  const std::optional<std::size_t> chosen =
      s.search->Choose(key, s.readyIds, s.written, s.stepTouch, s.told);
  if (!chosen) {
    Fail("a searched run took another course than the one before it");
  }
  s.stepTouch = {};
  s.stepRunner = ready[*chosen]->id;
  s.chosen = ready[*chosen]->id;
  return *chosen;
}

}  // namespace

Actor* PickBySearch(std::span<Actor* const> ready) {
  Sim& s = S();
  if (s.search != nullptr && s.search->InRun()) {
    if (ready.size() == 1) {
      return ready.front();
    }
    return Chosen(ready, SearchChoice(ready));
  }
  if (s.explorer.InRun()) {
    std::vector<std::int64_t> ids;
    for (const Actor* a : ready) {
      ids.push_back(a->id);
    }
    const std::optional<std::size_t> chosen = s.explorer.Choose(ids);
    if (!chosen) {
      Fail("an explored run took another course than the one before it");
    }
    return ready.size() > 1 ? Chosen(ready, *chosen) : ready[*chosen];
  }
  return nullptr;
}

void Ran(const Actor& next) {
  Sim& s = S();
  if (next.id != s.stepRunner) {
    s.stepTouch.alone = false;
  }
}

void EndSearchedRun(const std::string_view* ending) {
  Sim& s = S();
  for (const Thread* t : s.threads) {
    s.explorer.Touch(Resource::end, t->actor.id);
  }
  s.explorer.EndRun();
  if (s.search != nullptr && s.search->InRun()) {
    s.written.clear();
    s.probe.written(s.probe.ctx, s.written);
    s.told.clear();
    if (s.probe.told != nullptr) {
      s.probe.told(s.probe.ctx, s.chosen, s.told);
    }
    if (!s.search->EndRun(s.written, ending != nullptr ? *ending : std::string_view(), s.told)) {
      Fail("a searched run ended before the point it was replaying to");
    }
  }
}

}  // namespace port::sim::internal

namespace port::sim {

using internal::CheckCalledByMain;
using internal::Fail;
using internal::Hold;
using internal::LockState;
using internal::S;
using internal::Self;
using internal::Sim;

void BeginStateSearch(const SearchBounds& bounds, SearchProbe probe, bool mainReadsGuarded) {
  CheckCalledByMain("BeginStateSearch");
  Sim& s = S();
  const Hold hold(s.mu);
  s.search = std::make_unique<StateSearch>(bounds, mainReadsGuarded);
  s.probe = probe;
  s.searchMainReadsGuarded = mainReadsGuarded;
}

bool BeginNextSearched() {
  CheckCalledByMain("BeginNextSearched");
  Sim& s = S();
  {
    const Hold hold(s.mu);
    if (s.search == nullptr || !s.search->BeginRun()) {
      return false;
    }
  }
  internal::Carrier* const fibers = internal::FiberCarrier();
  Schedule schedule;
  schedule.mainReadsGuarded = s.searchMainReadsGuarded;
  internal::BeginOn(schedule, fibers != nullptr ? *fibers : internal::ThreadCarrier());
  S().description = "a run of a state search (its path is in the outcome it gives)";
  S().listsCalls = false;
  S().chosen = 0;  // the main thread has the first turn
  return true;
}

Report EndSearched(std::string_view ending) { return internal::EndOf(&ending); }

SearchCounts Searched() {
  Sim& s = S();
  const Hold hold(s.mu);
  return s.search != nullptr ? s.search->Counts() : SearchCounts{};
}

OutcomeListing ListSearched(std::size_t list, std::span<const Sought> sought,
                            const ListingHooks& hooks) {
  Sim& s = S();
  const Hold hold(s.mu);
  if (s.search == nullptr) {
    return {};
  }
  s.search->KeepOnlyTheGraph();
  return ListOutcomes(s.search->Graph(), list, s.search->MaxBytes() - s.search->Counts().bytes,
                      sought, hooks);
}

const StepGraph* SearchedGraph() {
  Sim& s = S();
  const Hold hold(s.mu);
  return s.search != nullptr && !s.search->InRun() ? &s.search->Graph() : nullptr;
}

void EndStateSearch() {
  Sim& s = S();
  const Hold hold(s.mu);
  s.search.reset();
  s.probe = {};
}

namespace {

void NoteWriter(LockState& state, std::int64_t worker) {
  if (worker >= 1 && worker <= 64) {
    state.writers |= std::uint64_t{1} << (worker - 1);
  } else {
    state.writersKnown = false;
  }
}

}  // namespace

void NoteGuardedValue(std::int64_t value) {
  Sim& s = S();
  const Hold hold(s.mu);
  if (Self().holding == nullptr) {
    Fail("a guarded value noted by a thread that holds no lock");
  }
  LockState& state = *Self().holdingState;
  state.noted = true;
  state.value = value;
  NoteWriter(state, Self().id);
}

GuardedRead ReadGuarded() {
  Sim& s = S();
  const Hold hold(s.mu);
  internal::CarryToGuardedWrites(Self());
  GuardedRead read;
  for (const auto& [id, state] : s.touchedLocks) {
    read.writers |= state->writers;
    read.known = read.known && state->writersKnown;
  }
  return read;
}

void BeginExploring(bool mainReadsGuarded, std::int64_t maxRuns) {
  CheckCalledByMain("BeginExploring");
  Sim& s = S();
  const Hold hold(s.mu);
  s.explorer = Explorer(mainReadsGuarded, maxRuns);
}

bool BeginNextExplored() {
  CheckCalledByMain("BeginNextExplored");
  Sim& s = S();
  {
    const Hold hold(s.mu);
    if (!s.explorer.BeginRun()) {
      return false;
    }
  }
  Begin({});
  return true;
}

Exploration Explored() {
  Sim& s = S();
  const Hold hold(s.mu);
  return s.explorer.Counts();
}

}  // namespace port::sim
