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
// steps towards one that has, and where none is left below, by first steps
// to its end. Since the nearest are taken first, a run that meets a known
// state further down mostly finds work left there.
// Every path of the graph from the start to an end is a schedule, and what
// it wrote along the way is its output: outcomes.h lists them once the
// search is over (or cut short).
//
// What this assumes: the key decides the future, and a run is determined by
// the choices made (Choose returns nullopt where a known way leads to
// another state, or to another number of threads, than before). What a run
// writes never decides what it does: it is a label of the steps, not part of the key, so
// that states that differ only in their output so far are explored once and
// every output still comes out.
//
// Steps that commute are not all run. Where the caller names the threads
// and what each step touched (StepTouch), a step b untaken at u = s.a is
// recorded without a run when a and b are steps of different threads that
// commute, b was taken from s to v, and a from v to w: then b from u leads
// to w and writes what it wrote from s. That is the diamond of two
// independent transitions: each leaves the other enabled, unchanged and
// writing the same, and both orders reach one state. The rest of the
// reduction is in checking that: both taken steps and the one from v ran
// alone (no thread but the one chosen moved, so a step is one thread's
// from one point to its next), a from v touched and wrote what it did from
// s, and the three lead to states, not ends. Two steps that both wrote, or
// (with mainReadsGuarded) one of the main thread's and one that touches a
// lock, never commute. Since only steps whose end is known are recorded,
// the graph is the one the search that runs every step records
// (SearchBounds::commute off): its outcomes, counts and paths too, and
// every state is still reached. What it saves is the runs to the steps it
// records so. The search takes the caller's word that steps touching
// nothing in common commute, as the thread layer takes the programs'.
//
// Example (the thread layer's loop, in short):
//   port::sim::StateSearch search;
//   while (search.BeginRun()) {
//     while (...more than one thread can go on...) {
//       const std::string key = search.NeedsKey() ? ...the state's key... : "";
//       const std::optional<std::size_t> at =
//           search.Choose(key, readyIds, writtenSince, whatTheLastStepTouched);
//       ...run the thread at *at to its next point...
//     }
//     search.EndRun(writtenSince, "exit status and the like");
//   }
//   const port::sim::OutcomeListing all = ListOutcomes(search.Graph(), 100, maxBytes);
//
// Not thread-safe: one thread drives it (the thread layer, under its mutex).
#ifndef PORT_SIM_STATE_SEARCH_H_
#define PORT_SIM_STATE_SEARCH_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "port/sim/explorer.h"
#include "port/sim/outcomes.h"

namespace port::sim {

struct SearchBounds {
  std::int64_t maxStates = kUnbounded;
  // What the search may hold: its graph, and the walk that lists outcomes.
  std::int64_t maxBytes = std::int64_t{4} << 30;
  // Steps that commute with one already taken are recorded where they lead
  // without a run (see StepTouch); off, every step is run. The graph is the
  // same either way: the switch is there to show it.
  bool commute = true;
};

// What a step touched that a step of another thread can touch too (the
// resources of explorer.h), told to the search at the point that ends it.
// Two steps of different threads commute when their bits do not meet, not
// both wrote, and (with mainReadsGuarded) not one is the main thread's
// while the other touches a lock. A step touches what it checks as well as
// what it changes: a lock it asks for, the ends a wait looks at, since
// what it finds there decides where it stops.
struct StepTouch {
  std::uint64_t bits = 0;  // TouchBit of each resource touched
  bool lock = false;       // some lock among them
  bool alone = true;       // no thread ran in the step but the one chosen
};

// A resource's bit in StepTouch::bits. Resources share bits (ids fold onto
// a kind's range), which only makes steps dependent more often.
inline std::uint64_t TouchBit(Resource resource, std::int64_t id) {
  constexpr std::uint64_t kBase[] = {0, 32, 48};
  constexpr std::uint64_t kMask[] = {31, 15, 15};
  const auto kind = static_cast<std::size_t>(resource);
  return std::uint64_t{1} << (kBase[kind] + (static_cast<std::uint64_t>(id) & kMask[kind]));
}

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
  // mainReadsGuarded: as Schedule's (thread_sim.h), for telling which steps
  // commute.
  explicit StateSearch(SearchBounds bounds = {}, bool mainReadsGuarded = true);

  // Starts the next run: true while a step is left to explore and the
  // bound on memory was not reached. Beyond maxStates no state is added: a
  // step to a new one is cut, and the search ends when all others were
  // taken. Once it returns false it always does.
  bool BeginRun();

  // Whether the next Choose needs the key: not on the way to a known state
  // (only where it arrives), nor once nothing is left to take below, nor
  // once a run goes on unrecorded.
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
  // The same, where the threads that could go on are known by `threads`
  // (ids the same in every run, in the same order, the main thread 0) and
  // the step that ended here touched `last`: then a step that commutes
  // with one taken before is recorded without a run (the diamond of two
  // such steps, each taken on one side), if bounds.commute.
  std::optional<std::size_t> Choose(std::string_view key, std::span<const std::uint32_t> threads,
                                    std::string_view written, const StepTouch& last,
                                    std::string_view told = {});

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
  // new to the graph; walk: on known steps; finish: on known steps with
  // nothing left to take below, so keys are no longer asked for; drift:
  // unrecorded, for want of room.
  enum class Phase : std::uint8_t { idle, approach, record, walk, finish, drift };
  // How a node was first found, and how far from the start.
  struct Way {
    std::uint32_t parent;
    std::uint32_t parentChoice;
    std::uint32_t depth;
  };

  std::uint32_t Intern(std::unordered_map<std::string, std::uint32_t>& table,
                       std::vector<const std::string*>& byId, std::string_view text);
  std::uint32_t NewNode(std::string_view key, std::size_t hash,
                        std::span<const std::uint32_t> threads);
  void Record(std::uint32_t to, std::string_view ending);
  void CloseDiamond(std::uint32_t stepSA, std::uint32_t stepSB, std::uint32_t stepVA);
  void InferCommuting(std::uint32_t node);
  void InferAcross(std::uint32_t stepVA);
  // Ways into a node kept beside its first, for diamonds. Two find nearly
  // as many as four (branch_ledger's runs rise by under 1 %), for less
  // time and memory.
  static constexpr std::size_t kMoreWays = 2;
  struct Ways {
    std::array<std::pair<std::uint32_t, std::uint32_t>, kMoreWays + 1> way;
    std::size_t count = 0;
  };
  Ways WaysInto(std::uint32_t node) const;
  void NoteWay(std::uint32_t to, std::uint32_t from, std::uint32_t choice);
  bool Commute(std::uint32_t stepA, std::uint32_t stepB) const;
  std::uint32_t StepOf(std::uint32_t node, std::uint32_t thread) const;
  std::optional<std::size_t> TakeFrom(std::uint32_t node, bool inferred = false);
  bool HasUntaken(std::uint32_t node) const;
  bool Done(std::uint32_t node);
  void Charge(std::int64_t bytes);
  bool Bounded() const;

  SearchBounds bounds_;
  bool mainReadsGuarded_;
  StepGraph graph_;
  // By step of the graph: the thread that takes it (kNoThread where the
  // caller did not say, or past what the field holds), and for a step taken
  // what it touched. One record a step, in 12 bytes, since a diamond reads
  // all of it for each of three steps.
  static constexpr std::uint32_t kNoThread = 0xffffffu;
  static constexpr std::uint8_t kTouchKnown = 1, kTouchAlone = 2, kTouchLock = 4;
  struct StepInfo {
    std::uint32_t bitsLow = 0;
    std::uint32_t bitsHigh = 0;
    std::uint32_t thread : 24 = kNoThread;
    std::uint32_t flags : 8 = 0;
    std::uint64_t Bits() const { return (std::uint64_t{bitsHigh} << 32) | bitsLow; }
    void SetBits(std::uint64_t bits) {
      bitsLow = static_cast<std::uint32_t>(bits);
      bitsHigh = static_cast<std::uint32_t>(bits >> 32);
    }
  };
  static StepInfo InfoOf(std::uint32_t thread) {
    StepInfo info;
    info.thread = thread < kNoThread ? thread : kNoThread;
    return info;
  }
  std::vector<StepInfo> info_;
  StepTouch last_;                             // what the step in progress touched, once it ended
  std::vector<std::uint32_t> unknownThreads_;  // scratch
  // The states by key: the keys one after another in chunks, which are
  // added and never moved (a buffer grown by copying would hold its keys
  // twice over while it grows), state n's from keyStart_[n] to
  // keyStart_[n + 1] or to the end of its chunk, each a chunk and a place in
  // it; and a table of open addressing over them, three eighths to
  // three quarters full (hashes are made again from the keys when it grows;
  // a probe past the first slot mostly reads the same line of memory). A run
  // that comes back to a known state checks its key whole.
  std::uint32_t FindKey(std::string_view key, std::size_t hash) const;
  std::string_view KeyOf(std::uint32_t node) const;
  void AddKey(std::uint32_t node, std::size_t hash);
  void AppendKey(std::string_view key);
  static constexpr std::size_t kKeyChunkBytes = std::size_t{1} << 20;
  static constexpr unsigned kKeyPlaceBits = 40;
  struct KeyChunk {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t used = 0;
  };
  std::vector<KeyChunk> keyChunks_;
  std::vector<std::uint64_t> keyStart_;
  std::vector<std::uint64_t> keyTable_;
  std::unordered_map<std::string, std::uint32_t> writtenIds_;
  std::unordered_map<std::string, std::uint32_t> endingIds_;
  std::unordered_map<std::string, std::uint32_t> toldIds_;

  Phase phase_ = Phase::idle;
  std::uint32_t at_ = 0;    // the node of the last point passed (0: the start)
  std::uint32_t took_ = 0;  // the choice taken there
  std::string since_;       // written since that point
  std::string toldSince_;   // told since that point
  std::vector<bool> done_;  // by node: see Done
  // By node, in one record, since a step recorded into a node reads and
  // writes them together: how it was first found, the steps into it
  // beside that one, (node, choice), for finding diamonds ((0, 0) where
  // none), and how many of its steps are not taken yet.
  struct NodeWays {
    Way way;
    std::uint32_t untaken;
    std::array<std::pair<std::uint32_t, std::uint32_t>, kMoreWays> more;
  };
  std::vector<NodeWays> ways_;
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
