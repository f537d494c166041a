// A search of every state a case can reach, each explored once, and every
// distinct output over every path through them. The deterministic thread
// layer (thread_sim.h) drives it; it knows nothing of threads itself, so a
// test can drive it on steps of its own.
//
// A run is a sequence of points where more than one thread could go on. At
// each, the caller gives the state's key (everything that decides what the
// run can still do: thread_sim.h says what the layer puts in it), how many
// threads could go on, and what the run wrote since the last point; the
// search says which thread goes on. Two points with the same key are the
// same state: what follows from one follows from the other, whatever came
// before. The search records the graph of states and steps, and explores
// each step out of each state once: a run goes, by the way it was first
// found, to the state nearest the start that has a step not taken yet,
// takes it, and goes on so until the run ends: at a new state by its first
// step, at a known one by a step not taken yet if it has one, else by known
// steps towards one that has. Since the nearest are taken first, a run
// that meets a known state further down mostly finds work left there. Every path of the graph from
// the start to an end is a schedule, and what it wrote along the way is its output: outcomes.h
// lists them once the search is over (or cut short).
//
// What this assumes: the key decides the future, and a run is determined by
// the choices made (Choose returns nullopt where a known way leads to
// another state, or to another number of threads, than before). What a run writes never
// decides what it does: it is a label of the steps, not part of the key, so
// that states that differ only in their output so far are explored once and
// every output still comes out.
//
// Example (the thread layer's loop, in short):
//   port::sim::StateSearch search;
//   while (search.BeginRun()) {
//     while (...more than one thread can go on...) {
//       const std::string key = search.NeedsKey() ? ...the state's key... : "";
//       const std::optional<std::size_t> at = search.Choose(key, readyCount, writtenSince);
//       ...run the thread at *at to its next point...
//     }
//     search.EndRun(writtenSince, "exit status and the like");
//   }
//   const port::sim::OutcomeListing all = ListOutcomes(search.Graph(), 100, maxBytes);
//
// Not thread-safe: one thread drives it (the thread layer, under its mutex).
#ifndef PORT_SIM_STATE_SEARCH_H_
#define PORT_SIM_STATE_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "port/sim/explorer.h"
#include "port/sim/outcomes.h"

namespace port::sim {

struct SearchBounds {
  std::int64_t maxStates = kUnbounded;
  // What the search may hold: its graph, and the walk that lists outcomes.
  std::int64_t maxBytes = std::int64_t{4} << 30;
};

// Why a search stopped: it is complete only when every step was explored.
enum class SearchEnd : std::uint8_t { exploring, complete, states, memory };

struct SearchCounts {
  std::int64_t states = 0;  // distinct states seen
  std::int64_t steps = 0;   // steps out of them explored
  std::int64_t runs = 0;    // runs begun, the first included
  std::int64_t bytes = 0;   // held now, roughly
  std::int64_t peakBytes = 0;
  SearchEnd end = SearchEnd::exploring;
};

class StateSearch {
 public:
  explicit StateSearch(SearchBounds bounds = {});

  // Starts the next run: true while a step is left to explore and the
  // bound on memory was not reached. Beyond maxStates no state is added: a
  // step to a new one is cut, and the search ends when all others were
  // taken. Once it returns false it always does.
  bool BeginRun();

  // Whether the next Choose needs the key: not on the way to a known state
  // (only where it arrives), nor once a run goes on unrecorded.
  bool NeedsKey() const {
    return phase_ == Phase::record || phase_ == Phase::walk ||
           (phase_ == Phase::approach && approachAt_ + 1 == approach_.size());
  }

  // A point where `of` (2 or more) threads could go on, in a state known by
  // `key`, with `written` written since the last point (and `told`, what the
  // threads did, kept as the step's words): the index of the one that goes
  // on. nullopt outside a run, or where a known step leads elsewhere than it
  // did before.
  std::optional<std::size_t> Choose(std::string_view key, std::uint32_t of,
                                    std::string_view written, std::string_view told = {});

  // The run is over, having written `written` since its last point; ending
  // tells this end from others with the same output.
  // False where the run ended where a known step goes on.
  bool EndRun(std::string_view written, std::string_view ending, std::string_view told = {});

  bool InRun() const { return phase_ != Phase::idle; }

  SearchCounts Counts() const { return counts_; }

  // The graph explored, for ListOutcomes (outcomes.h). On a search cut
  // short, the paths it holds are real ones, and their outcomes too.
  const StepGraph& Graph() const { return graph_; }

  std::int64_t MaxBytes() const { return bounds_.maxBytes; }

  // Once no run is left: lets go of all but the graph, whose outcomes are
  // all that is left to read (and room for reading them is what is short).
  void KeepOnlyTheGraph();

 private:
  static constexpr std::uint32_t kUntaken = StepGraph::kUntaken;
  static constexpr std::uint32_t kEnd = StepGraph::kEnd;
  static constexpr std::uint32_t kCut = StepGraph::kCut;
  using Node = StepGraph::Node;
  using Step = StepGraph::Step;
  // approach: on the way to a state with a step untaken; record: on steps
  // new to the graph; walk: on known steps; drift: unrecorded, for want of
  // room.
  enum class Phase : std::uint8_t { idle, approach, record, walk, drift };
  // How a node was first found, and how far from the start.
  struct Way {
    std::uint32_t parent;
    std::uint32_t parentChoice;
    std::uint32_t depth;
    std::size_t keyHash;  // checked where an approach ends
  };

  std::uint32_t Intern(std::unordered_map<std::string, std::uint32_t>& table,
                       std::vector<const std::string*>& byId, std::string_view text);
  std::uint32_t NewNode(std::string_view key, std::uint32_t of);
  void Record(std::uint32_t to, std::string_view ending);
  std::optional<std::size_t> TakeFrom(std::uint32_t node);
  bool HasUntaken(std::uint32_t node) const;
  bool Done(std::uint32_t node);
  void Charge(std::int64_t bytes);
  bool Bounded() const;

  SearchBounds bounds_;
  StepGraph graph_;
  // Looked up by the caller's view of a key, without a copy of it.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>{}(key);
    }
  };
  std::unordered_map<std::string, std::uint32_t, KeyHash, std::equal_to<>> keys_;
  std::unordered_map<std::string, std::uint32_t> writtenIds_;
  std::unordered_map<std::string, std::uint32_t> endingIds_;
  std::unordered_map<std::string, std::uint32_t> toldIds_;

  Phase phase_ = Phase::idle;
  std::uint32_t at_ = 0;    // the node of the last point passed (0: the start)
  std::uint32_t took_ = 0;  // the choice taken there
  std::string since_;       // written since that point
  std::string toldSince_;   // told since that point
  std::vector<bool> done_;  // by node: see Done
  std::vector<Way> ways_;   // by node
  std::vector<std::vector<std::uint32_t>> byDepth_;  // nodes that may have a step untaken
  std::size_t shallowest_ = 0;                       // no node above it has one
  std::vector<std::uint32_t> approach_;  // the nodes on the way, for the run in progress
  std::size_t approachAt_ = 0;
  bool cut_ = false;  // a step led to a state beyond maxStates
  std::vector<std::pair<std::uint32_t, std::uint32_t>> doneStack_;
  SearchCounts counts_;
};

}  // namespace port::sim

#endif  // PORT_SIM_STATE_SEARCH_H_
