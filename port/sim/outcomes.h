// The outcomes of a graph of steps that a state search recorded
// (state_search.h): every distinct output over every path from the start
// to an end, with how many paths give each and the first of them.
//
// Paths are far too many to walk one by one, and so are the pairs of a
// state and an output so far. What is walked instead is an automaton over
// the lines written: each of its states is the set of graph states that
// one output so far can have led to, so every output so far that leaves
// the same choices open is one state, and its paths to an end are exactly
// the distinct outputs. Counting them is a sum over that automaton; listing
// them walks it in the order of their lines, as far as asked.
//
// Not thread-safe; the graph must not change while this reads it.
#ifndef PORT_SIM_OUTCOMES_H_
#define PORT_SIM_OUTCOMES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace port::sim {

// The graph as the search records it: nodes are states, each with `of`
// steps out of it, one per thread that can go on there; a step leads to a
// node or to the end of the run, and carries what the run wrote on the way
// (and at the end, the run's ending) and, where the caller tells it, what the
// threads did on the way, in the caller's words.
struct StepGraph {
  static constexpr std::uint32_t kUntaken = 0xffffffffu;
  static constexpr std::uint32_t kEnd = 0xfffffffeu;
  // Taken, to a state the search had no room for (a bound on states): the
  // paths through it are not followed.
  static constexpr std::uint32_t kCut = 0xfffffffdu;
  struct Node {
    std::uint32_t of;
    std::uint32_t firstStep;  // its steps are steps[firstStep, firstStep + of)
  };
  struct Step {
    std::uint32_t to = kUntaken;  // a node, kEnd, kCut or kUntaken
    std::uint32_t written = 0;    // an index in written
    std::uint32_t ending = 0;     // an index in endings; for a step to kEnd
  };
  // nodes[0] is the start of every run, with one step to its first point:
  // that step is no choice, and no path names it.
  std::vector<Node> nodes;
  std::vector<Step> steps;
  std::vector<const std::string*> written;
  std::vector<const std::string*> endings;
  std::vector<const std::string*> told;
  // By step, an index in told; empty while no step was told anything, as
  // in a search whose caller tells nothing, so that such a search keeps no
  // index a step for it.
  std::vector<std::uint32_t> stepTold;
  std::uint32_t ToldOf(std::size_t step) const { return stepTold.empty() ? 0 : stepTold[step]; }
};

// One distinct output: what the runs wrote along the way, and the ending
// (the caller's last words: its status, say).
struct SearchOutcome {
  std::string written;
  std::string ending;
  // Paths from the start to this outcome, the schedules that give it: up to
  // 2^64 - 1, and saturated says there are more.
  std::uint64_t schedules = 0;
  bool saturated = false;
  std::vector<std::uint32_t> path;  // the first in the order of choices
};

// The lines that outcomes show at one place (the first line, the second,
// ...), each once, in the order outcomes are listed.
struct LinesAt {
  std::vector<std::string> lines;  // with their line ends
  bool more = false;               // more than kLinesKept: the rest are left out
  static constexpr std::size_t kLinesKept = 64;
};

// An output to find among the outcomes: what the runs wrote, and the ending.
struct Sought {
  std::string written;
  std::string ending;
};

// A sought output, when it is one of the graph's: its place in the order of
// listing (from 0), its count of schedules and its first path.
struct Found {
  bool found = false;
  std::uint64_t at = 0;
  SearchOutcome outcome;
};

struct OutcomeListing {
  std::uint64_t outcomes = 0;   // distinct, in all
  bool moreOutcomes = false;    // more than 2^64 - 1
  std::uint64_t schedules = 0;  // paths to an end, in all
  bool moreSchedules = false;
  // The first ones asked for, ordered by their lines, numbers in a line
  // compared as numbers, and an output that ends before one that goes on.
  std::vector<SearchOutcome> listed;
  // False when the automaton would have passed maxBytes: then nothing is
  // counted, and listed holds the outcomes reached before.
  bool complete = true;
  std::int64_t peakBytes = 0;
  // By place, from the first line on: what any outcome shows there. Only
  // when complete and some outcomes are not listed (else they say it).
  std::vector<LinesAt> lines;
  // By sought output, in the order given: where it is among the outcomes.
  // Only when complete; else every one is not found.
  std::vector<Found> found;
};

// The lines of an output, each with its line end (the last without one
// when the output does not end a line): what outcomes are listed and
// compared by.
std::vector<std::string_view> LinesWithEnds(std::string_view out);

// Whether a comes before b in the order of listing: line by line, numbers
// in a line compared as numbers, an output that ends before one that goes
// on, and last by their endings.
bool ListedBefore(const SearchOutcome& a, const SearchOutcome& b);

// What a listing tells its caller as it goes, each optional.
struct ListingHooks {
  // After each state of the automaton is expanded, with how many are and
  // what the listing holds: false when there is no more room, which ends the
  // counting as maxBytes does.
  bool (*room)(void* ctx, std::uint64_t expanded, std::int64_t bytes) = nullptr;
  // Each outcome listed, in order, as soon as it is found, in place of
  // keeping it in listed; the listing's counts (outcomes, complete, lines,
  // the sought one) are set by then, all but schedules. False stops the
  // listing there.
  bool (*take)(void* ctx, const OutcomeListing& counts, SearchOutcome&& outcome) = nullptr;
  void* ctx = nullptr;
  // OutcomeListing::lines even where every outcome is listed: for a caller
  // that keeps none of those it is handed.
  bool lines = false;
};

// The outcomes of graph: all counted, the first `list` listed, holding at
// most about maxBytes while at it; and each output sought found among them.
OutcomeListing ListOutcomes(const StepGraph& graph, std::size_t list, std::int64_t maxBytes,
                            std::span<const Sought> sought = {}, const ListingHooks& hooks = {});

}  // namespace port::sim

#endif  // PORT_SIM_OUTCOMES_H_
