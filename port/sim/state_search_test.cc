// The search of states on steps of its own: tiny threads whose state is
// where each one is, and which may write as they go.
#include "port/sim/state_search.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace port::sim {
namespace {

// What thread t writes as it takes a step, at the places `at` (its step
// counted): its letter, but the first `silent` threads write nothing, and
// with any such, the others write how far those have gone too.
std::string StepText(const std::vector<int>& at, int t, int silent) {
  if (t < silent) {
    return "";
  }
  std::string text(1, static_cast<char>('a' + t));
  for (int s = 0; s < silent; ++s) {
    text += std::to_string(at[s]);
  }
  return text + '\n';
}

// Threads that each take `steps` steps, in any order; the state is how far
// each has gone, and with `talk` each step writes StepText.
class Lanes {
 public:
  Lanes(int threads, int steps, bool talk, int silent = 0)
      : at_(threads, 0), steps_(steps), talk_(talk), silent_(silent) {}

  // Where the search says it needs no key, it is handed a wrong one (and
  // the times are counted), as the thread layer hands it none.
  void WithoutKeysNotNeeded() { skipKeys_ = true; }
  int KeysNotNeeded() const { return keysNotNeeded_; }

  // Every run of the search, to its end; false where the search refused one.
  bool Search(StateSearch& search) {
    while (search.BeginRun()) {
      std::fill(at_.begin(), at_.end(), 0);
      std::string written;
      std::string told;  // the same letters, in capitals: the steps' words
      for (;;) {
        std::vector<int> ready;
        for (int t = 0; t < static_cast<int>(at_.size()); ++t) {
          if (at_[t] < steps_) {
            ready.push_back(t);
          }
        }
        if (ready.empty()) {
          break;
        }
        int t = ready[0];
        if (ready.size() > 1) {
          const bool wrong = skipKeys_ && !search.NeedsKey();
          keysNotNeeded_ += wrong ? 1 : 0;
          const std::optional<std::size_t> c = search.Choose(
              wrong ? "?" : Key(), static_cast<std::uint32_t>(ready.size()), written, told);
          if (!c) {
            return false;
          }
          written.clear();
          told.clear();
          t = ready[*c];
        }
        ++at_[t];
        if (talk_) {
          written += StepText(at_, t, silent_);
        }
        told += static_cast<char>('A' + t);
      }
      if (!search.EndRun(written, "0", told)) {
        return false;
      }
    }
    return true;
  }

 private:
  std::string Key() const {
    std::string key;
    for (const int n : at_) {
      key += std::to_string(n) + ",";
    }
    return key;
  }

  std::vector<int> at_;
  int steps_;
  bool talk_;
  int silent_;
  bool skipKeys_ = false;
  int keysNotNeeded_ = 0;
};

TEST(StateSearch, TwoSchedulesThatMeetInOneStateExploreItOnce) {
  // Two threads of two steps: 4 states with a choice, each with 2 steps
  // out, and the 6 orders of the 4 steps all meet in the end.
  StateSearch search;
  ASSERT_TRUE(Lanes(2, 2, false).Search(search));
  EXPECT_EQ(search.Counts().end, SearchEnd::complete);
  EXPECT_EQ(search.Counts().states, 4);
  EXPECT_EQ(search.Counts().steps, 8 + 1);  // and the start's step to the first point
  const OutcomeListing all = ListOutcomes(search.Graph(), 10, search.MaxBytes());
  ASSERT_EQ(all.listed.size(), 1u);
  EXPECT_EQ(all.outcomes, 1u);
  EXPECT_EQ(all.listed[0].schedules, 6u);
  EXPECT_EQ(all.schedules, 6u);
}

TEST(StateSearch, AKeyItSaysItDoesNotNeedChangesNothing) {
  // On the way to a target, and on a run's way out once nothing is left to
  // take below, the key is not asked for: a search handed a wrong one
  // there finds the same graph, outcomes and schedules as one handed the
  // right ones.
  struct Case {
    int threads, steps;
    bool talk;
    int silent;
  };
  for (const Case c : {Case{2, 2, false, 0}, Case{3, 3, false, 0}, Case{3, 2, true, 0},
                       Case{3, 3, true, 1}, Case{4, 2, true, 2}}) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads of " << c.steps << " steps");
    StateSearch keyed;
    ASSERT_TRUE(Lanes(c.threads, c.steps, c.talk, c.silent).Search(keyed));
    Lanes lanes(c.threads, c.steps, c.talk, c.silent);
    lanes.WithoutKeysNotNeeded();
    StateSearch unkeyed;
    ASSERT_TRUE(lanes.Search(unkeyed));
    EXPECT_GT(lanes.KeysNotNeeded(), 0);
    EXPECT_EQ(unkeyed.Counts().states, keyed.Counts().states);
    EXPECT_EQ(unkeyed.Counts().steps, keyed.Counts().steps);
    EXPECT_EQ(unkeyed.Counts().runs, keyed.Counts().runs);
    const OutcomeListing want = ListOutcomes(keyed.Graph(), 1000, keyed.MaxBytes());
    const OutcomeListing got = ListOutcomes(unkeyed.Graph(), 1000, unkeyed.MaxBytes());
    EXPECT_EQ(got.outcomes, want.outcomes);
    EXPECT_EQ(got.schedules, want.schedules);
    ASSERT_EQ(got.listed.size(), want.listed.size());
    for (std::size_t i = 0; i < want.listed.size(); ++i) {
      EXPECT_EQ(got.listed[i].written, want.listed[i].written);
      EXPECT_EQ(got.listed[i].schedules, want.listed[i].schedules);
      EXPECT_EQ(got.listed[i].path, want.listed[i].path);
    }
  }
}

TEST(StateSearch, StatesThatDifferOnlyInWhatWasWrittenGiveEveryOutput) {
  // The same 4 states, but each order writes its own lines: all 6 come out,
  // each once, though no state was explored twice.
  StateSearch search;
  ASSERT_TRUE(Lanes(2, 2, true).Search(search));
  EXPECT_EQ(search.Counts().states, 4);
  const OutcomeListing all = ListOutcomes(search.Graph(), 10, search.MaxBytes());
  std::set<std::string> written;
  for (const SearchOutcome& o : all.listed) {
    EXPECT_EQ(o.schedules, 1u);
    EXPECT_EQ(o.ending, "0");
    written.insert(o.written);
  }
  EXPECT_EQ(written, (std::set<std::string>{"a\na\nb\nb\n", "a\nb\na\nb\n", "a\nb\nb\na\n",
                                            "b\na\na\nb\n", "b\na\nb\na\n", "b\nb\na\na\n"}));
  EXPECT_EQ(all.outcomes, 6u);
  // Listed in the order of their lines; each path replays to its output.
  EXPECT_EQ(all.listed.front().written, "a\na\nb\nb\n");
  EXPECT_EQ(all.listed.front().path, (std::vector<std::uint32_t>{0, 0}));
  EXPECT_EQ(all.listed.back().written, "b\nb\na\na\n");
  EXPECT_EQ(all.listed.back().path, (std::vector<std::uint32_t>{1, 1}));
}

TEST(StateSearch, EveryStepKeepsTheWordsToldAlongIt) {
  // Runs that replay their way to a state tell those steps again: each
  // step keeps what was told between its two points, as it keeps what was
  // written, never what a replay on the way told.
  StateSearch search;
  ASSERT_TRUE(Lanes(3, 2, true).Search(search));
  const StepGraph& g = search.Graph();
  std::size_t told = 0;
  for (std::size_t s = 0; s < g.steps.size(); ++s) {
    const StepGraph::Step& step = g.steps[s];
    if (step.to == StepGraph::kUntaken) {
      continue;
    }
    std::string capitals;
    for (const char c : *g.written[step.written]) {
      if (c != '\n') {
        capitals += static_cast<char>(c - 'a' + 'A');
      }
    }
    EXPECT_EQ(*g.told[g.ToldOf(s)], capitals);
    told += capitals.empty() ? 0 : 1;
  }
  EXPECT_GT(told, 10u);
}

// What the listing hands on as it goes: each outcome as it is found, with
// the counts already known, and a stop asked for by the caller.
struct Handed {
  std::vector<SearchOutcome> outcomes;
  std::vector<std::uint64_t> counted;  // the count told with each
  std::size_t stopAfter = SIZE_MAX;
  std::uint64_t expanded = 0;
  std::uint64_t roomUntil = UINT64_MAX;  // expansions with room

  static bool Take(void* ctx, const OutcomeListing& counts, SearchOutcome&& o) {
    auto* const h = static_cast<Handed*>(ctx);
    h->counted.push_back(counts.complete ? counts.outcomes : 0);
    h->outcomes.push_back(std::move(o));
    return h->outcomes.size() < h->stopAfter;
  }
  static bool Room(void* ctx, std::uint64_t expanded, std::int64_t /*bytes*/) {
    auto* const h = static_cast<Handed*>(ctx);
    h->expanded = expanded;
    return expanded < h->roomUntil;
  }
};

TEST(StateSearch, AListingHandsOnEachOutcomeInOrderAndStopsWhenAsked) {
  StateSearch search;
  ASSERT_TRUE(Lanes(2, 2, true).Search(search));
  const OutcomeListing kept = ListOutcomes(search.Graph(), 10, search.MaxBytes());
  for (const std::size_t stop : {std::size_t{2}, SIZE_MAX}) {
    Handed handed;
    handed.stopAfter = stop;
    ListingHooks hooks;
    hooks.take = Handed::Take;
    hooks.room = Handed::Room;
    hooks.ctx = &handed;
    const OutcomeListing all = ListOutcomes(search.Graph(), 10, search.MaxBytes(), {}, hooks);
    EXPECT_TRUE(all.listed.empty());
    EXPECT_EQ(all.outcomes, 6u);
    EXPECT_EQ(all.schedules, 6u);
    ASSERT_EQ(handed.outcomes.size(), std::min<std::size_t>(stop, 6));
    for (std::size_t k = 0; k < handed.outcomes.size(); ++k) {
      EXPECT_EQ(handed.outcomes[k].written, kept.listed[k].written);
      EXPECT_EQ(handed.outcomes[k].path, kept.listed[k].path);
      EXPECT_EQ(handed.counted[k], 6u);  // known before the first is handed on
    }
    EXPECT_GT(handed.expanded, 1u);
  }
}

TEST(StateSearch, AListingWithoutRoomCountsNothingAndListsWhatItReached) {
  StateSearch search;
  ASSERT_TRUE(Lanes(3, 2, true).Search(search));
  Handed handed;
  handed.roomUntil = 3;
  ListingHooks hooks;
  hooks.room = Handed::Room;
  hooks.ctx = &handed;
  const OutcomeListing some = ListOutcomes(search.Graph(), 1000, search.MaxBytes(), {}, hooks);
  const OutcomeListing every = ListOutcomes(search.Graph(), 1000, search.MaxBytes());
  EXPECT_FALSE(some.complete);
  EXPECT_EQ(handed.expanded, 3u);
  EXPECT_EQ(some.outcomes, 0u);
  EXPECT_LT(some.listed.size(), every.listed.size());
  for (std::size_t k = 0; k < some.listed.size(); ++k) {
    EXPECT_EQ(some.listed[k].written, every.listed[k].written);
  }
}

TEST(StateSearch, ABoundOnStatesCutsTheStepsBeyondIt) {
  StateSearch whole;
  ASSERT_TRUE(Lanes(3, 2, true).Search(whole));
  SearchBounds bounds;
  bounds.maxStates = 5;
  StateSearch cut(bounds);
  ASSERT_TRUE(Lanes(3, 2, true).Search(cut));
  EXPECT_EQ(cut.Counts().end, SearchEnd::states);
  EXPECT_EQ(cut.Counts().states, 5);
  const OutcomeListing some = ListOutcomes(cut.Graph(), 1000, cut.MaxBytes());
  const OutcomeListing every = ListOutcomes(whole.Graph(), 1000, whole.MaxBytes());
  EXPECT_LT(some.outcomes, every.outcomes);
  std::set<std::string> all;
  for (const SearchOutcome& o : every.listed) {
    all.insert(o.written);
  }
  for (const SearchOutcome& o : some.listed) {
    EXPECT_EQ(all.count(o.written), 1u) << o.written;
  }
}

// The first two runs of a search of s, whose first step leads to t and its
// second to u: the second run goes to s, nearest the start, for its step
// untaken.
void FirstTwoRuns(StateSearch& search) {
  ASSERT_TRUE(search.BeginRun());
  EXPECT_EQ(search.Choose("s", 2, ""), 0u);
  EXPECT_EQ(search.Choose("t", 2, ""), 0u);
  EXPECT_TRUE(search.EndRun("", "0"));
  ASSERT_TRUE(search.BeginRun());
  EXPECT_EQ(search.Choose("s", 2, ""), 1u);
  EXPECT_EQ(search.Choose("u", 2, ""), 0u);
  EXPECT_TRUE(search.EndRun("", "0"));
}

// A run goes to the state nearest the start with a step untaken, takes it,
// and goes on: here one run per step, none of them twice.
TEST(StateSearch, EachRunTakesAStepNotTakenBefore) {
  StateSearch search;
  FirstTwoRuns(search);
  std::set<std::pair<std::string, std::size_t>> taken = {{"s", 0}, {"t", 0}, {"s", 1}, {"u", 0}};
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(search.BeginRun());
    const std::optional<std::size_t> first = search.Choose("s", 2, "");
    ASSERT_TRUE(first);
    const std::string next = *first == 0 ? "t" : "u";
    const std::optional<std::size_t> second = search.Choose(next, 2, "");
    ASSERT_TRUE(second);
    EXPECT_TRUE(taken.insert({next, *second}).second) << next << " " << *second << " again";
    EXPECT_TRUE(search.EndRun("", "0"));
  }
  EXPECT_FALSE(search.BeginRun());
  EXPECT_EQ(search.Counts().end, SearchEnd::complete);
  EXPECT_EQ(search.Counts().runs, 4);
}

TEST(StateSearch, AKnownWayThatLeadsElsewhereIsRefused) {
  StateSearch changing;
  FirstTwoRuns(changing);
  // On the way back to t, by s's first step, the run comes to v instead.
  ASSERT_TRUE(changing.BeginRun());
  const std::optional<std::size_t> first = changing.Choose("s", 2, "");
  ASSERT_TRUE(first);
  EXPECT_EQ(changing.Choose(*first == 0 ? "v" : "w", 2, ""), std::nullopt)
      << "a known way led elsewhere than before";
}

TEST(Outcomes, CountsPastWhat64BitsHoldAreSaidToBeMore) {
  // 70 points of two choices, both to the same next state: 2^70 schedules.
  StateSearch search;
  ASSERT_TRUE(search.BeginRun());
  while (search.InRun()) {
    int point = 0;
    for (; point < 70; ++point) {
      ASSERT_TRUE(search.Choose(std::to_string(point), 2, ""));
    }
    ASSERT_TRUE(search.EndRun("x\n", "0"));
    if (!search.BeginRun()) {
      break;
    }
  }
  EXPECT_EQ(search.Counts().states, 70);
  const OutcomeListing all = ListOutcomes(search.Graph(), 10, search.MaxBytes());
  ASSERT_EQ(all.listed.size(), 1u);
  EXPECT_TRUE(all.listed[0].saturated);
  EXPECT_TRUE(all.moreSchedules);
  EXPECT_EQ(all.outcomes, 1u);
}

TEST(Outcomes, MoreOutcomesThan64BitsHoldAreSaidToBeMoreThroughALineAllShare) {
  // A line every outcome writes first, then 70 points of two choices, each
  // writing its own line: 2^70 outcomes, counted through the one set after
  // the shared line, whose own sum does not overflow.
  StateSearch search;
  while (search.BeginRun()) {
    std::string written = "shared\n";
    for (int point = 0; point < 70; ++point) {
      const std::optional<std::size_t> c = search.Choose(std::to_string(point), 2, written);
      ASSERT_TRUE(c);
      written = *c == 0 ? "a\n" : "b\n";
    }
    ASSERT_TRUE(search.EndRun(written, "0"));
  }
  const OutcomeListing all = ListOutcomes(search.Graph(), 2, search.MaxBytes());
  EXPECT_TRUE(all.moreOutcomes);
  EXPECT_EQ(all.outcomes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(all.moreSchedules);
  ASSERT_EQ(all.listed.size(), 2u);
  EXPECT_EQ(all.listed[0].schedules, 1u);
  EXPECT_FALSE(all.listed[0].saturated);
}

TEST(Outcomes, AnOutputThatEndsComesBeforeOneThatGoesOn) {
  // "a" then the end, and "a" then "b": the first is listed first, though
  // its ending sorts after "b" as text.
  StateSearch search;
  while (search.BeginRun()) {
    const std::optional<std::size_t> c = search.Choose("s", 2, "a\n");
    ASSERT_TRUE(c);
    ASSERT_TRUE(search.EndRun(*c == 0 ? "b\n" : "", "zz"));
  }
  const OutcomeListing all = ListOutcomes(search.Graph(), 10, search.MaxBytes());
  ASSERT_EQ(all.listed.size(), 2u);
  EXPECT_EQ(all.listed[0].written, "a\n");
  EXPECT_EQ(all.listed[0].path, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(all.listed[1].written, "a\nb\n");
  EXPECT_EQ(all.listed[1].path, (std::vector<std::uint32_t>{0}));
}

// Every schedule of Lanes(threads, steps, true, silent), one by one: the
// choices of each and what it writes, without a search.
std::vector<std::pair<std::vector<std::uint32_t>, std::string>> EveryLaneSchedule(int threads,
                                                                                  int steps,
                                                                                  int silent) {
  std::vector<std::pair<std::vector<std::uint32_t>, std::string>> all;
  std::vector<std::uint32_t> path;
  std::vector<int> at(threads, 0);
  std::string written;
  // Depth first, choices in order, so that paths come in the order of choices.
  const auto walk = [&](const auto& self) -> void {
    std::vector<int> ready;
    for (int t = 0; t < threads; ++t) {
      if (at[t] < steps) {
        ready.push_back(t);
      }
    }
    if (ready.empty()) {
      all.emplace_back(path, written);
      return;
    }
    for (std::size_t c = 0; c < ready.size(); ++c) {
      if (ready.size() > 1) {
        path.push_back(static_cast<std::uint32_t>(c));
      }
      ++at[ready[c]];
      const std::size_t before = written.size();
      written += StepText(at, ready[c], silent);
      self(self);
      written.resize(before);
      --at[ready[c]];
      if (ready.size() > 1) {
        path.pop_back();
      }
    }
  };
  walk(walk);
  return all;
}

TEST(Outcomes, EachOutcomesPathIsTheFirstScheduleThatGivesIt) {
  // Three threads of three steps, the first of them silent but told of by
  // the others' lines: the walk that finds the first schedule of an output
  // tries many pairs of a state and the lines read so far that lead
  // nowhere (a silent step taken too early), and must not take one pair for
  // another.
  StateSearch search;
  ASSERT_TRUE(Lanes(3, 3, true, 1).Search(search));
  const OutcomeListing all = ListOutcomes(search.Graph(), 100000, search.MaxBytes());
  std::map<std::string, std::vector<std::uint32_t>> first;
  for (const auto& [path, written] : EveryLaneSchedule(3, 3, 1)) {
    first.try_emplace(written, path);  // the first in the order of choices
  }
  ASSERT_EQ(all.listed.size(), first.size());
  for (const SearchOutcome& o : all.listed) {
    EXPECT_EQ(o.path, first.at(o.written)) << o.written;
  }
}

// Each output of Lanes(threads, steps, true, silent), without a search:
// its count of schedules and its first path in the order of choices.
struct LaneOutcome {
  std::uint64_t schedules = 0;
  std::vector<std::uint32_t> first;
};
std::map<std::string, LaneOutcome> EveryLaneOutcome(int threads, int steps, int silent) {
  std::map<std::string, LaneOutcome> all;
  for (const auto& [path, written] : EveryLaneSchedule(threads, steps, silent)) {
    LaneOutcome& o = all[written];
    if (o.schedules++ == 0) {
      o.first = path;
    }
  }
  return all;
}

// Silent threads make sets of many states that lead on to one outcome
// each, whose counts come from the ways on from each of their states.
struct Lanes3 {
  int threads;
  int steps;
  int silent;
};
constexpr Lanes3 kLaneCases[] = {{2, 4, 1}, {3, 2, 2}, {3, 3, 1}, {4, 2, 2}, {3, 3, 0}};

TEST(Outcomes, EachOutcomeCountsEveryScheduleThatGivesItAndNamesTheFirst) {
  for (const Lanes3& c : kLaneCases) {
    SCOPED_TRACE(testing::Message()
                 << c.threads << " threads, " << c.steps << " steps, " << c.silent << " silent");
    StateSearch search;
    ASSERT_TRUE(Lanes(c.threads, c.steps, true, c.silent).Search(search));
    const OutcomeListing all = ListOutcomes(search.Graph(), 100000, search.MaxBytes());
    const std::map<std::string, LaneOutcome> every = EveryLaneOutcome(c.threads, c.steps, c.silent);
    ASSERT_EQ(all.listed.size(), every.size());
    std::uint64_t schedules = 0;
    for (const SearchOutcome& o : all.listed) {
      const LaneOutcome& e = every.at(o.written);
      EXPECT_EQ(o.schedules, e.schedules) << o.written;
      EXPECT_FALSE(o.saturated);
      EXPECT_EQ(o.path, e.first) << o.written;
      schedules += o.schedules;
    }
    EXPECT_EQ(all.schedules, schedules);
  }
}

TEST(Outcomes, AListingWithLittleRoomBeyondItsCountListsTheSame) {
  // Past the count, the listing keeps what it learns of the sets near the
  // end for the outcomes after; with less room it works them out each time.
  StateSearch search;
  ASSERT_TRUE(Lanes(3, 3, true, 1).Search(search));
  const OutcomeListing roomy = ListOutcomes(search.Graph(), 100000, search.MaxBytes());
  ASSERT_TRUE(roomy.complete);
  int tight = 0;
  for (std::int64_t room = roomy.peakBytes - 1;; room -= roomy.peakBytes / 64) {
    const OutcomeListing some = ListOutcomes(search.Graph(), 100000, room);
    if (!some.complete) {
      break;
    }
    ++tight;
    ASSERT_EQ(some.listed.size(), roomy.listed.size()) << room;
    for (std::size_t k = 0; k < some.listed.size(); ++k) {
      EXPECT_EQ(some.listed[k].written, roomy.listed[k].written) << room;
      EXPECT_EQ(some.listed[k].schedules, roomy.listed[k].schedules) << room;
      EXPECT_EQ(some.listed[k].path, roomy.listed[k].path) << room;
    }
  }
  EXPECT_GT(tight, 1);
}

TEST(Outcomes, EachSoughtOutputIsFoundWhereItIsListedInAnyOrder) {
  StateSearch search;
  ASSERT_TRUE(Lanes(3, 3, true, 1).Search(search));
  const OutcomeListing all = ListOutcomes(search.Graph(), 100000, search.MaxBytes());
  ASSERT_GT(all.listed.size(), 10u);
  // Backwards, so that no two in a row follow the order of listing, and
  // one that no schedule writes.
  std::vector<Sought> sought;
  for (auto o = all.listed.rbegin(); o != all.listed.rend(); ++o) {
    sought.push_back({o->written, o->ending});
  }
  sought.push_back({all.listed[0].written + "c9\n", all.listed[0].ending});
  const OutcomeListing found = ListOutcomes(search.Graph(), 0, search.MaxBytes(), sought);
  ASSERT_EQ(found.found.size(), sought.size());
  for (std::size_t i = 0; i < all.listed.size(); ++i) {
    const Found& f = found.found[i];
    const std::size_t at = all.listed.size() - 1 - i;
    ASSERT_TRUE(f.found) << sought[i].written;
    EXPECT_EQ(f.at, at);
    EXPECT_EQ(f.outcome.schedules, all.listed[at].schedules);
    EXPECT_EQ(f.outcome.path, all.listed[at].path);
  }
  EXPECT_FALSE(found.found.back().found);
}

TEST(Outcomes, NumbersInALineAreComparedAsNumbers) {
  StateSearch search;
  const std::vector<std::string> lines = {"x 10\n", "x 9\n", "x 100\n", "x 9 b\n"};
  ASSERT_TRUE(search.BeginRun());
  for (std::size_t run = 0; run < lines.size(); ++run) {
    const std::optional<std::size_t> c = search.Choose("s", 4, "");
    ASSERT_TRUE(c);
    ASSERT_TRUE(search.EndRun(lines[*c], "0"));
    if (!search.BeginRun()) {
      break;
    }
  }
  const OutcomeListing all = ListOutcomes(search.Graph(), 10, search.MaxBytes());
  std::vector<std::string> order;
  for (const SearchOutcome& o : all.listed) {
    order.push_back(o.written);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"x 9\n", "x 9 b\n", "x 10\n", "x 100\n"}));
}

}  // namespace
}  // namespace port::sim
