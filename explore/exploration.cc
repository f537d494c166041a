#include "explore/exploration.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>

#include "ledger/account.h"
#include "port/process_memory.h"

namespace explore {
namespace {

// What tells two ends with the same stdout apart: the status and stderr.
std::string EndingOf(const RunOutput& output) {
  return std::to_string(output.status) + '\n' + output.err;
}

void PutEnding(std::string_view ending, RunOutput& output) {
  const std::size_t cut = ending.find('\n');
  std::from_chars(ending.data(), ending.data() + cut, output.status);
  output.err = std::string(ending.substr(cut + 1));
}

void NoteHeld(std::int64_t /*read*/, std::int64_t written) { port::sim::NoteGuardedValue(written); }

}  // namespace

std::string CountText(std::uint64_t n, bool more) {
  return (more ? "more than " : "") + std::to_string(n);
}

std::string Counted(std::uint64_t n, bool more, std::string_view word) {
  std::string text = CountText(n, more);
  text += ' ';
  text += word;
  if (more || n != 1) {
    text += 's';
  }
  return text;
}

namespace {

Outcome OutcomeOf(port::sim::SearchOutcome&& found) {
  Outcome o;
  o.output.out = std::move(found.written);
  PutEnding(found.ending, o.output);
  o.schedules = found.schedules;
  o.moreSchedules = found.saturated;
  o.path = std::move(found.path);
  return o;
}

// What the listing's hooks work on: they run under the layer's lock, so
// they use only what is here.
struct Listing {
  const SearchLimits& limits;
  Exploration& e;
  ExploreProgress progress;
};

bool RoomToCount(void* ctx, std::uint64_t expanded, std::int64_t /*bytes*/) {
  auto& l = *static_cast<Listing*>(ctx);
  if (expanded == 1) {
    port::ReleaseFreedMemory();  // what the search kept to explore states is gone
  }
  l.progress.phase = ExploreProgress::Phase::count;
  l.progress.expanded = expanded;
  if (l.limits.progress != nullptr) {
    l.limits.progress(l.limits.ctx, l.progress);
  }
  return l.limits.bound == nullptr || Room(*l.limits.bound, kListingShare);
}

bool TakeListed(void* ctx, const port::sim::OutcomeListing& counts,
                port::sim::SearchOutcome&& found) {
  auto& l = *static_cast<Listing*>(ctx);
  Exploration& e = l.e;
  if (l.progress.phase != ExploreProgress::Phase::list) {
    l.progress.phase = ExploreProgress::Phase::list;
    e.counted = counts.complete;
    e.distinct = counts.outcomes;
    e.moreDistinct = counts.moreOutcomes;
    l.progress.outcomes = counts.complete && !counts.moreOutcomes ? counts.outcomes : 0;
  }
  ++l.progress.listed;
  if (l.limits.progress != nullptr) {
    l.limits.progress(l.limits.ctx, l.progress);
  }
  if (l.limits.take != nullptr) {
    return l.limits.take(l.limits.ctx, e, OutcomeOf(std::move(found)));
  }
  if (l.limits.bound != nullptr && !Room(*l.limits.bound, l.limits.keptShare)) {
    e.listCut = true;
    return false;
  }
  e.outcomes.push_back(OutcomeOf(std::move(found)));
  return true;
}

}  // namespace

Exploration ExploreSchedules(const ledger::Program& target, std::string_view input,
                             const SearchLimits& limits) {
  // The timed run first: the listing below looks for its output.
  port::sim::Sought sought;
  if (limits.timed) {
    port::sim::Schedule quiet;
    quiet.mode = port::sim::Mode::timed;
    quiet.ownThreads = false;
    RunOutput timed = RunSchedule(target, input, quiet).output;
    sought = {std::move(timed.out), EndingOf(timed)};
  }
  WrittenWatch watch;
  port::sim::SearchBounds bounds;
  bounds.maxStates = limits.maxStates;
  bounds.maxBytes = limits.maxBytes;
  port::sim::BeginStateSearch(bounds, {TakeWritten, &watch}, target.mainReadsGuarded);
  ledger::SetHeldWatch(NoteHeld);
  std::unordered_set<std::size_t> seen;  // outputs the runs gave, hashed, for progress
  ExploreProgress progress;
  for (std::int64_t run = 0; port::sim::BeginNextSearched(); ++run) {
    const RunOutput output = RunOnMemory(target.run, input, &watch);
    port::sim::EndSearched(EndingOf(output));
    if (limits.progress != nullptr) {
      seen.insert(std::hash<std::string>{}(EndingOf(output) + output.out));
    }
    if (run % 64 == 0) {
      progress.counts = port::sim::Searched();
      progress.outputs = static_cast<std::int64_t>(seen.size());
      if (limits.progress != nullptr) {
        limits.progress(limits.ctx, progress);
      }
      // Stopped between runs, the search is cut short as by its own bound.
      if (limits.bound != nullptr && !Room(*limits.bound, kSearchShare)) {
        break;
      }
    }
  }
  ledger::SetHeldWatch(nullptr);

  Exploration e;
  Listing listing{limits, e, progress};
  listing.progress.counts = port::sim::Searched();
  listing.progress.outputs = static_cast<std::int64_t>(seen.size());
  seen = {};
  port::sim::ListingHooks hooks;
  hooks.room = RoomToCount;
  hooks.take = TakeListed;
  hooks.ctx = &listing;
  port::sim::OutcomeListing all =
      port::sim::ListSearched(limits.list, limits.timed ? &sought : nullptr, hooks);
  e.lines = std::move(all.lines);
  if (all.found) {
    e.timedFound = true;
    e.timedAt = all.foundAt;
    e.timed = OutcomeOf(std::move(all.foundOutcome));
  }
  e.counted = all.complete;
  e.distinct = all.outcomes;
  e.moreDistinct = all.moreOutcomes;
  e.schedules = all.schedules;
  e.moreSchedules = all.moreSchedules;
  e.counts = port::sim::Searched();
  e.counts.peakBytes = std::max(e.counts.peakBytes, e.counts.bytes + all.peakBytes);
  if (!all.complete) {
    e.counts.end = port::sim::SearchEnd::memory;
  }
  e.complete = e.counts.end == port::sim::SearchEnd::complete;
  port::sim::EndStateSearch();
  port::ReleaseFreedMemory();  // the graph and the listing's automaton are gone
  return e;
}

ScheduledRun RunSchedule(const ledger::Program& target, std::string_view input,
                         const port::sim::Schedule& schedule) {
  port::sim::Schedule same = schedule;
  same.mainReadsGuarded = target.mainReadsGuarded;  // as the search ran it
  port::sim::Begin(same);
  ScheduledRun run;
  run.output = RunOnMemory(target.run, input);
  run.report = port::sim::End();
  return run;
}

std::string PathProblem(const ledger::Program& target, std::string_view input,
                        const std::vector<std::uint32_t>& path) {
  // A run on the choices known to fit takes the first thread after them, so
  // it shows how many threads could go on at every later point, up to the
  // first where the path takes another.
  std::size_t fit = 0;
  while (fit < path.size()) {
    port::sim::Schedule prefix;
    prefix.path.assign(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(fit));
    const port::sim::Report report = RunSchedule(target, input, prefix).report;
    for (bool same = true; same && fit < path.size(); ++fit) {
      if (fit >= report.choices.size()) {
        return "the run makes only " + std::to_string(report.choices.size()) + " choices";
      }
      const port::sim::Choice& choice = report.choices[fit];
      if (path[fit] >= choice.of) {
        return "choice " + std::to_string(fit + 1) + " is " + std::to_string(path[fit]) +
               ", but only " + std::to_string(choice.of) + " threads can go on there (0 to " +
               std::to_string(choice.of - 1) + ")";
      }
      same = path[fit] == choice.taken;
    }
  }
  // Every choice fits: the path must also name every choice the run makes,
  // so that one path is one schedule, the one its outcome header printed.
  port::sim::Schedule whole;
  whole.path = path;
  const std::size_t made = RunSchedule(target, input, whole).report.choices.size();
  if (made > path.size()) {
    return "it names " + std::to_string(path.size()) + " choices, but the run makes " +
           std::to_string(made) + " (a schedule names every one)";
  }
  return "";
}

}  // namespace explore
