// Every output a program can give for one input: its logic run on the
// deterministic thread layer (port/sim/thread_sim.h) under a search of
// every state it can reach, and the distinct outputs of every path through
// them gathered.
//
// Example:
//   const Exploration e = ExploreSchedules(*ledger::FindProgram("pooled_ledger"), "10 20 30 40 0");
//   for (const Outcome& o : e.outcomes) ...o.output, o.schedules, PathText(o.path)...
//
// Needs the deterministic thread layer linked in place of the real one
// (port_threads_sim), and the main thread to itself: it drives the layer.
#ifndef EXPLORE_EXPLORATION_H_
#define EXPLORE_EXPLORATION_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "explore/memory_bound.h"
#include "explore/memory_run.h"
#include "ledger/program.h"
#include "port/sim/outcomes.h"
#include "port/sim/thread_sim.h"

namespace explore {

// A schedule is one sequence of choices at the points where more than one
// thread could go on: what LEDGER_SIM_PATH replays. Schedules that differ
// only in the order of steps that do not affect each other are counted
// apart, so a count says how many ways lead to an outcome, not how likely
// it is on real threads.
struct Outcome {
  RunOutput output;
  std::uint64_t schedules = 0;  // that give it
  bool moreSchedules = false;   // more than 2^64 - 1 give it: schedules is that
  // The choices of the first of them, in the order of choices.
  std::vector<std::uint32_t> path;
};

// An output that real runs of the program gave (ledger_explore --runs),
// sought among the outcomes.
struct RealOutput {
  RunOutput output;
  std::uint64_t runs = 0;   // how many of the real runs gave it
  std::uint64_t first = 0;  // the first of them, from 1
  // Whether it is one of the outcomes; then its place in their order (from
  // 0) and the outcome, its count of schedules and first path.
  bool found = false;
  std::uint64_t at = 0;
  Outcome outcome;
};

// The most states whose graph, every step told, a page or an explanation
// keeps (exploration with SearchLimits::told): every input of 8
// pooled_ledger or 10 branch_ledger transactions (203078 states).
inline constexpr std::int64_t kToldStates = 250000;

// The graph of states a search recorded (port/sim/outcomes.h), with the
// words of each step as narration.h's LiveTelling tells them: for the page
// that plays the schedule (play_page.h). Texts are indexed as the graph's.
struct ToldGraph {
  std::vector<port::sim::StepGraph::Node> nodes;
  std::vector<port::sim::StepGraph::Step> steps;
  std::vector<std::string> written;
  std::vector<std::string> endings;
  std::vector<std::string> told;
  std::vector<std::uint32_t> stepTold;  // as the graph's
  std::int64_t locks = 0;               // the most locks a run took
  std::uint32_t ToldOf(std::size_t step) const { return stepTold.empty() ? 0 : stepTold[step]; }
};

struct Exploration;

// How far an exploration is: the search of states, then the counting of
// its outcomes (a walk of the automaton outcomes.h tells of), then their
// listing.
struct ExploreProgress {
  enum class Phase : std::uint8_t { search, count, list };
  Phase phase = Phase::search;
  port::sim::SearchCounts counts;  // the search's, as it ended for the phases after
  std::int64_t outputs = 0;        // distinct outputs the runs gave so far
  std::uint64_t expanded = 0;      // count: states of the automaton expanded
  std::uint64_t listed = 0;        // list: outcomes listed so far
  std::uint64_t outcomes = 0;      // list: of how many, when counted (else 0)
};

struct SearchLimits {
  std::int64_t maxStates = port::sim::kUnbounded;
  std::int64_t maxBytes = port::sim::SearchBounds{}.maxBytes;
  // The bound on the whole process (memory_bound.h), when there is one: the
  // search stops at its share, the counting at its own, and outcomes kept
  // in Exploration::outcomes at keptShare.
  MemoryBound* bound = nullptr;
  std::int64_t keptShare = kKeptShare;
  // The counting's share: the default leaves room for many outcomes kept,
  // a table of them and a page; where only a screen of them follows, the
  // count may take nearly all.
  std::int64_t listingShare = kListingShare;
  // How many outcomes to list (all are counted).
  std::size_t list = SIZE_MAX;
  // Whether to find the timed run's outcome (Exploration::timed).
  bool timed = true;
  // Outputs to find among the outcomes (Exploration::real).
  std::vector<RealOutput> real;
  // Steps that commute with one taken are recorded without a run
  // (SearchBounds::commute): the same outcomes, counts and paths, sooner.
  bool commute = true;
  // Told now and then while the exploration runs, under the deterministic
  // layer's lock for the count and the list: it may not call the layer.
  void (*progress)(void* ctx, const ExploreProgress& progress) = nullptr;
  // Each outcome listed, in order, as soon as it is found, in place of
  // keeping it in Exploration::outcomes; counts holds all that is known of
  // the exploration by then (not its schedules, nor outcomes). False stops
  // the listing there. Called under the layer's lock, as progress. Only
  // when every state was explored and every outcome counted: else the
  // outcomes are kept as without it, for the finished runs' outputs to be
  // merged in among them, and nothing is handed on.
  bool (*take)(void* ctx, const Exploration& counts, Outcome&& outcome) = nullptr;
  void* ctx = nullptr;
  // When set, every step is also told in words as the search goes (which
  // slows it), and the graph is left here.
  ToldGraph* told = nullptr;
};

struct Exploration {
  // The first ones asked for, ordered by their lines (numbers compared as
  // numbers), an output that ends before one that goes on.
  std::vector<Outcome> outcomes;
  std::uint64_t distinct = 0;   // outcomes in all
  bool moreDistinct = false;    // more than 2^64 - 1
  std::uint64_t schedules = 0;  // in all
  bool moreSchedules = false;
  port::sim::SearchCounts counts;
  bool counted = false;   // distinct counts every outcome of the states explored
  bool complete = false;  // every state explored and every outcome counted
  // Every state explored: when not complete, it was the listing that ran
  // out of room (counts.end says memory then).
  bool everyState = false;
  // What the outcomes show at each line, from the first: all of them, not
  // only those listed. Empty unless counted.
  std::vector<port::sim::LinesAt> lines;
  // Outcomes left out of outcomes (or not taken) for want of memory: the
  // listing stopped at the bound's share (SearchLimits::bound).
  bool listCut = false;
  // The outcome of a run in which every step is instant and every sleep
  // (a hold's 10 ms) exact, as a quiet machine would give it
  // (port::sim::Mode::timed): its place in the order from 0, when it is one
  // of the search's outcomes.
  bool timedFound = false;
  std::uint64_t timedAt = 0;
  Outcome timed;
  // SearchLimits::real, each found or not. In a search cut short, an output
  // not found may still be one that the search did not reach.
  std::vector<RealOutput> real;
  // Which transactions made each balance a transaction line showed, as the
  // runs of the search read it: by sn and balance, each set of the workers
  // whose updates it held (worker K, who applies sn K, at bit K - 1). Every
  // step out of every state is taken by some run, so a complete search
  // gives every set some schedule gives, and a cut-short one those of the
  // schedules it ran. Only where the main thread reads the balance that the
  // held updates write (pooled_ledger); elsewhere empty.
  std::map<std::pair<std::int64_t, std::int64_t>, std::set<std::uint64_t>> readings;
};

// A count that can pass what 64 bits hold: "N", or "more than N".
std::string CountText(std::uint64_t n, bool more);

// The count and its word, plural unless exactly one: "1 schedule", "more
// than 18446744073709551615 schedules".
std::string Counted(std::uint64_t n, bool more, std::string_view word);

// The lines of an output as the listing splits them (outcomes.h).
using port::sim::LinesWithEnds;

// How many real runs (--runs) the exploration was given: the sum over its
// distinct real outputs.
std::uint64_t RealRunsMade(const Exploration& e);

// Runs the program target on input under a search of every state, within
// limits: a search that reaches one lists what it found, not complete.
Exploration ExploreSchedules(const ledger::Program& target, std::string_view input,
                             const SearchLimits& limits = {});

// For a run on the deterministic layer, from its Begin to its End: each
// unlocked read of a balance that held updates write moves the reader's
// virtual clock up to the writes it may see (port::sim::ReadGuarded), so
// that a trace of the run keeps time in the order of cause. RunSchedule and
// Narrate set it for their runs.
void FollowUnlockedReads(bool on);

// One run of the program target on input under schedule.
struct ScheduledRun {
  RunOutput output;
  port::sim::Report report;
};
ScheduledRun RunSchedule(const ledger::Program& target, std::string_view input,
                         const port::sim::Schedule& schedule);

// Whether path is a schedule of this input: each of its choices one of the
// threads that can go on there, none past the run's last choice, and none
// of the run's choices left out. The
// layer stops the process on a path that does not fit; this finds out
// first, with a run per choice that is not the first thread. Empty when it
// fits, else what does not.
std::string PathProblem(const ledger::Program& target, std::string_view input,
                        const std::vector<std::uint32_t>& path);

}  // namespace explore

#endif  // EXPLORE_EXPLORATION_H_
