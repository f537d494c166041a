#include "explore/exploration.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <unordered_set>

#include "explore/narration.h"
#include "ledger/account.h"
#include "ledger/report.h"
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

void NoteHeld(const ledger::Update& update) { port::sim::NoteGuardedValue(update.written); }

void ReadGuarded(std::int64_t /*value*/) {
  port::sim::ReadGuarded();
  TellUnlockedRead();
}

// The search's runs pair each line with the last unlocked read before it:
// a line shows the balance the main thread just read, with no call into the
// layer between, so no other thread wrote meanwhile.
struct LineReadings {
  std::map<std::pair<std::int64_t, std::int64_t>, std::set<std::uint64_t>>* into = nullptr;
  bool read = false;
  std::int64_t value = 0;
  port::sim::GuardedRead seen;
};
LineReadings collecting;  // of the search in progress

void CollectRead(std::int64_t value) {
  collecting.read = true;
  collecting.value = value;
  collecting.seen = port::sim::ReadGuarded();
  TellUnlockedRead();
}

void CollectLine(std::int64_t sn, std::int64_t balance) {
  if (collecting.read && collecting.value == balance && collecting.seen.known) {
    (*collecting.into)[{sn, balance}].insert(collecting.seen.writers);
  }
  collecting.read = false;
}

void NoteAndTellHeld(const ledger::Update& update) {
  NoteHeld(update);
  LiveTelling::Held(update);
}

std::vector<std::string> Texts(const std::vector<const std::string*>& texts) {
  std::vector<std::string> copied;
  copied.reserve(texts.size());
  for (const std::string* t : texts) {
    copied.push_back(*t);
  }
  return copied;
}

}  // namespace

void FollowUnlockedReads(bool on) { ledger::SetUnlockedReadWatch(on ? ReadGuarded : nullptr); }

std::string CountText(std::uint64_t n, bool more) {
  return (more ? "more than " : "") + std::to_string(n);
}

std::uint64_t RealRunsMade(const Exploration& e) {
  std::uint64_t runs = 0;
  for (const RealOutput& r : e.real) {
    runs += r.runs;
  }
  return runs;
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

port::sim::SearchOutcome AsSearched(const Outcome& o) {
  return {o.output.out, EndingOf(o.output), 0, false, {}};
}

Outcome OutcomeOf(port::sim::SearchOutcome&& found) {
  Outcome o;
  o.output.out = std::move(found.written);
  PutEnding(found.ending, o.output);
  o.schedules = found.schedules;
  o.moreSchedules = found.saturated;
  o.path = std::move(found.path);
  return o;
}

// The distinct outputs of the runs a search finished, up to `kept`, each
// with the path of the first run that gave it: every run goes on to its
// end, so each is a whole schedule's, while the graph of a search cut short
// has no way through a state it had no room for, and a listing out of room
// lists only some of its own.
struct FinishedRuns {
  std::size_t kept = 0;
  std::unordered_set<std::string> seen;
  std::vector<Outcome> outcomes;

  bool Wants() const { return outcomes.size() < kept; }

  // whole: the run's ending and its output, which tell it from the others.
  void Add(const RunOutput& output, const port::sim::Report& report, std::string whole) {
    if (Wants() && seen.insert(std::move(whole)).second) {
      outcomes.push_back({output, 1, false, port::sim::PathOf(report)});
    }
  }
};

// Outcomes of the runs that the listing does not have, merged into e's in
// their order: each is one schedule at least. Those that would come after
// the last outcome listed, when the graph has more (allListed false), are
// counted when e counts, not placed.
void MergeFinished(Exploration& e, std::vector<Outcome> extras, std::size_t list, bool allListed,
                   const std::optional<RunOutput>& timed) {
  const auto before = [](const Outcome& a, const Outcome& b) {
    return port::sim::ListedBefore(AsSearched(a), AsSearched(b));
  };
  if (e.counted) {
    e.distinct += extras.size();
  }
  std::sort(extras.begin(), extras.end(), before);
  if (!allListed && !e.outcomes.empty()) {
    const Outcome& last = e.outcomes.back();
    std::erase_if(extras, [&](const Outcome& x) { return !before(x, last); });
  }
  const auto shift = [&](const Outcome& o) {
    return static_cast<std::uint64_t>(std::lower_bound(extras.begin(), extras.end(), o, before) -
                                      extras.begin());
  };
  if (e.timedFound) {
    e.timedAt += shift(e.timed);
  }
  for (RealOutput& r : e.real) {
    if (r.found) {
      r.at += shift(r.outcome);
    }
  }
  std::vector<Outcome> merged;
  std::merge(std::make_move_iterator(e.outcomes.begin()), std::make_move_iterator(e.outcomes.end()),
             std::make_move_iterator(extras.begin()), std::make_move_iterator(extras.end()),
             std::back_inserter(merged), before);
  const auto findIn = [&merged](const RunOutput& output, std::uint64_t& at, Outcome& into) {
    for (std::size_t k = 0; k < merged.size(); ++k) {
      if (merged[k].output == output) {
        at = k;
        into = merged[k];
        return true;
      }
    }
    return false;
  };
  for (RealOutput& r : e.real) {
    r.found = r.found || findIn(r.output, r.at, r.outcome);
  }
  if (timed && !e.timedFound) {
    e.timedFound = findIn(*timed, e.timedAt, e.timed);
  }
  if (merged.size() > list) {
    merged.resize(list);
  }
  e.outcomes = std::move(merged);
}

// What each place shows, with the lines of outcomes the graph does not
// have; nothing when the outcomes listed say it all.
void AddLines(std::vector<port::sim::LinesAt>& places, const std::vector<Outcome>& extras) {
  if (places.empty()) {
    return;
  }
  for (const Outcome& o : extras) {
    const std::vector<std::string_view> outLines = LinesWithEnds(o.output.out);
    for (std::size_t i = 0; i < outLines.size(); ++i) {
      const std::string_view line = outLines[i];
      if (places.size() <= i) {
        places.emplace_back();
      }
      std::vector<std::string>& lines = places[i].lines;
      if (std::find(lines.begin(), lines.end(), line) != lines.end()) {
        continue;
      }
      if (lines.size() < port::sim::LinesAt::kLinesKept) {
        lines.emplace_back(line);
      } else {
        places[i].more = true;
      }
    }
  }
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
  return l.limits.bound == nullptr || Room(*l.limits.bound, l.limits.listingShare);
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
  Outcome o = OutcomeOf(std::move(found));
  // A real run's output not found by the counting (a count cut short) may
  // still be among those listed.
  for (RealOutput& r : e.real) {
    if (!r.found && r.output == o.output) {
      r.found = true;
      r.at = l.progress.listed - 1;
      r.outcome = o;
    }
  }
  // Handed on only where nothing can come to be merged in among them: a
  // search of every state whose outcomes were all counted.
  if (l.limits.take != nullptr && counts.complete &&
      l.progress.counts.end == port::sim::SearchEnd::complete) {
    e.complete = true;  // as said in each header
    return l.limits.take(l.limits.ctx, e, std::move(o));
  }
  if (l.limits.bound != nullptr && !Room(*l.limits.bound, l.limits.keptShare)) {
    e.listCut = true;
    return false;
  }
  e.outcomes.push_back(std::move(o));
  return true;
}

}  // namespace

Exploration ExploreSchedules(const ledger::Program& target, std::string_view input,
                             const SearchLimits& limits) {
  // The timed run first: the listing below looks for its output, and for
  // those of the real runs.
  std::vector<port::sim::Sought> sought;
  std::optional<RunOutput> timed;
  if (limits.timed) {
    port::sim::Schedule quiet;
    quiet.mode = port::sim::Mode::timed;
    quiet.ownThreads = false;
    timed = RunSchedule(target, input, quiet).output;
    sought.push_back({timed->out, EndingOf(*timed)});
  }
  for (const RealOutput& r : limits.real) {
    sought.push_back({r.output.out, EndingOf(r.output)});
  }
  // A bound on states makes a search cut short likely: all it finished is
  // kept then (within reason), else enough for a listing out of room.
  FinishedRuns finished;
  finished.kept = limits.maxStates != port::sim::kUnbounded
                      ? std::size_t{1} << 16
                      : std::min<std::size_t>(limits.list, 4096);
  WrittenWatch watch;
  WrittenWatch* written = &watch;
  port::sim::SearchProbe probe{TakeWritten, &watch};
  std::optional<LiveTelling> telling;
  if (limits.told != nullptr) {
    telling.emplace();
    written = telling->Watch();
    probe = {LiveTelling::TakeWritten, &*telling, LiveTelling::TakeTold};
  }
  port::sim::SearchBounds bounds;
  bounds.maxStates = limits.maxStates;
  bounds.maxBytes = limits.maxBytes;
  bounds.commute = limits.commute;
  port::sim::BeginStateSearch(bounds, probe, target.mainReadsGuarded);
  ledger::SetHeldWatch(telling ? NoteAndTellHeld : NoteHeld);
  Exploration e;
  if (target.mainReadsGuarded) {
    collecting = {};
    collecting.into = &e.readings;
    ledger::SetUnlockedReadWatch(CollectRead);
    ledger::SetLineWatch(CollectLine);
  }
  std::unordered_set<std::size_t> seen;  // outputs the runs gave, hashed, for progress
  ExploreProgress progress;
  for (std::int64_t run = 0; port::sim::BeginNextSearched(); ++run) {
    const RunOutput output = RunOnMemory(target.run, input, written);
    const std::string ending = EndingOf(output);
    const port::sim::Report report = port::sim::EndSearched(ending);
    if (limits.progress != nullptr || finished.Wants()) {
      std::string whole = ending + output.out;
      if (limits.progress != nullptr) {
        seen.insert(std::hash<std::string>{}(whole));
      }
      finished.Add(output, report, std::move(whole));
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
  ledger::SetUnlockedReadWatch(nullptr);
  ledger::SetLineWatch(nullptr);
  collecting = {};

  const std::size_t finishedFrom = sought.size();
  for (const Outcome& o : finished.outcomes) {
    sought.push_back({o.output.out, EndingOf(o.output)});
  }

  e.real = limits.real;
  Listing listing{limits, e, progress};
  listing.progress.counts = port::sim::Searched();
  listing.progress.outputs = static_cast<std::int64_t>(seen.size());
  seen = {};
  port::sim::ListingHooks hooks;
  hooks.room = RoomToCount;
  hooks.take = TakeListed;
  hooks.ctx = &listing;
  hooks.lines = limits.take != nullptr;  // a real run's lines are sought there
  port::sim::OutcomeListing all = port::sim::ListSearched(limits.list, sought, hooks);
  e.lines = std::move(all.lines);
  std::size_t next = 0;
  if (limits.timed && all.found[next].found) {
    e.timedFound = true;
    e.timedAt = all.found[next].at;
    e.timed = OutcomeOf(std::move(all.found[next].outcome));
  }
  next += limits.timed ? 1 : 0;
  for (RealOutput& r : e.real) {
    port::sim::Found& f = all.found[next++];
    if (f.found) {
      r.found = true;
      r.at = f.at;
      r.outcome = OutcomeOf(std::move(f.outcome));
    }
  }
  e.counted = all.complete;
  e.distinct = all.outcomes;
  e.moreDistinct = all.moreOutcomes;
  e.schedules = all.schedules;
  e.moreSchedules = all.moreSchedules;
  e.counts = port::sim::Searched();
  e.counts.peakBytes = std::max(e.counts.peakBytes, e.counts.bytes + all.peakBytes);
  e.everyState = e.counts.end == port::sim::SearchEnd::complete;
  if (!all.complete) {
    e.counts.end = port::sim::SearchEnd::memory;
  }
  e.complete = e.counts.end == port::sim::SearchEnd::complete;
  if (!e.complete && !e.moreDistinct) {
    // Found in the graph when it was counted; else among those listed.
    std::vector<Outcome> extras;
    for (std::size_t i = 0; i < finished.outcomes.size(); ++i) {
      Outcome& o = finished.outcomes[i];
      const bool listed =
          all.complete ? all.found[finishedFrom + i].found
                       : std::any_of(e.outcomes.begin(), e.outcomes.end(),
                                     [&o](const Outcome& x) { return x.output == o.output; });
      if (!listed) {
        extras.push_back(std::move(o));
      }
    }
    if (!extras.empty()) {
      const bool allListed =
          all.complete ? e.outcomes.size() == e.distinct : e.outcomes.size() < limits.list;
      if (all.complete) {
        e.schedules += extras.size();
      }
      AddLines(e.lines, extras);
      MergeFinished(e, std::move(extras), limits.list, allListed, timed);
    }
  }
  if (const port::sim::StepGraph* graph = port::sim::SearchedGraph(); telling && graph) {
    limits.told->nodes = graph->nodes;
    limits.told->steps = graph->steps;
    limits.told->written = Texts(graph->written);
    limits.told->endings = Texts(graph->endings);
    limits.told->told = Texts(graph->told);
    limits.told->stepTold = graph->stepTold;
    limits.told->locks = telling->Locks();
  }
  port::sim::EndStateSearch();
  port::ReleaseFreedMemory();  // the graph and the listing's automaton are gone
  return e;
}

ScheduledRun RunSchedule(const ledger::Program& target, std::string_view input,
                         const port::sim::Schedule& schedule) {
  port::sim::Schedule same = schedule;
  same.mainReadsGuarded = target.mainReadsGuarded;  // as the search ran it
  FollowUnlockedReads(true);
  port::sim::Begin(same);
  ScheduledRun run;
  run.output = RunOnMemory(target.run, input);
  run.report = port::sim::End();
  FollowUnlockedReads(false);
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
        return "the run makes only " + Counted(report.choices.size(), false, "choice");
      }
      const port::sim::Choice& choice = report.choices[fit];
      if (path[fit] >= choice.of) {
        return "choice " + std::to_string(fit + 1) + " is " + std::to_string(path[fit]) +
               ", but only " + Counted(choice.of, false, "thread") + " can go on there (0 to " +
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
    return "it names " + Counted(path.size(), false, "choice") + ", but the run makes " +
           std::to_string(made) + " (a schedule names every one)";
  }
  return "";
}

}  // namespace explore
