// Where an outcome is decided: along one schedule, how many outcomes are
// still possible after each of its steps (as narration.h cuts it), and the
// first step after which only one is left. Counted on the graph of states
// (exploration.h's ToldGraph): from a state, the outcomes still possible
// are the distinct outputs of the paths from it, since what was written
// before is the same for all of them.
//
// Example:
//   ToldGraph graph;  ...ExploreSchedules with limits.told = &graph...
//   const std::vector<std::uint64_t> left =
//       OutcomesLeft(graph, outcome.path, Narrate(target, input, outcome.path), maxBytes);
//   left == {22, 16, 6, 6, 4, ..., 1, 1}: left[i] after step i
#ifndef EXPLORE_DECIDED_H_
#define EXPLORE_DECIDED_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "explore/exploration.h"
#include "explore/narration.h"
#include "ledger/output.h"

namespace explore {

// The outcomes still possible after each of steps, the narration of path;
// empty when they cannot be counted within maxBytes, or when the graph's
// words do not follow the narration's turns.
std::vector<std::uint64_t> OutcomesLeft(const ToldGraph& graph,
                                        const std::vector<std::uint32_t>& path,
                                        const std::vector<NarratedStep>& steps,
                                        std::int64_t maxBytes);

// The same for outcome path of target's program on input, whose search e
// was: counted on a search of its own that keeps the graph, when e was
// complete and within kToldStates; else empty.
std::vector<std::uint64_t> OutcomesLeftOf(const ledger::Program& target, std::string_view input,
                                          const Exploration& e,
                                          const std::vector<std::uint32_t>& path,
                                          const std::vector<NarratedStep>& steps,
                                          std::int64_t maxBytes);

// The index of the first step after which only one outcome is left, or
// SIZE_MAX when none is (an empty count).
std::size_t DecidedAt(const std::vector<std::uint64_t>& left);

// For --explain: the count after each step, a row of numbers under the
// steps' numbers, and the step at which the outcome was decided.
// Empty when left does not match the steps.
std::string DecidedText(const std::vector<NarratedStep>& steps,
                        const std::vector<std::uint64_t>& left);

}  // namespace explore

#endif  // EXPLORE_DECIDED_H_
