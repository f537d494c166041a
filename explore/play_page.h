// The page of --play: the learner plays the scheduler. One self-contained
// HTML page, for any browser with no network, that carries the graph of
// states a search recorded with each step's words (exploration.h's
// ToldGraph) and the outcomes; its script (page/play.js) lets the learner
// choose, at each point where more than one thread can go on, which one
// does, and shows what can still come of the run. Every text from the input
// or a run is escaped; a Content-Security-Policy lets nothing be fetched.
//
// Size: the page carries the whole graph only within kPlayStates states and
// kPlayOutcomes outcomes (every input of 8 pooled_ledger or 10
// branch_ledger transactions fits); past them it says what it left out
// and plays one schedule's steps alone, the timed row's.
#ifndef EXPLORE_PLAY_PAGE_H_
#define EXPLORE_PLAY_PAGE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "explore/exploration.h"
#include "explore/narration.h"
#include "explore/outcome_table.h"

namespace explore {

inline constexpr std::int64_t kPlayStates = kToldStates;
inline constexpr std::size_t kPlayOutcomes = 20000;

struct PlayFacts {
  std::string_view program;
  std::string_view input;  // what the program read
  std::string_view tail;   // the end of the summary line
  bool accounts = false;   // the input opens with a table of accounts (branch_ledger)
};

// The page. graph: the search's, or nullptr past the bound (then `left`
// says what was left out and why, and `alone` is the one schedule played,
// told as Narrate tells it, with its path).
std::string PlayPage(const PlayFacts& facts, const Exploration& e, const Table& table,
                     const ToldGraph* graph, std::string_view left,
                     const std::vector<NarratedStep>& alone,
                     const std::vector<std::uint32_t>& alonePath);

}  // namespace explore

#endif  // EXPLORE_PLAY_PAGE_H_
