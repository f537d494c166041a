// The ledger_explore command: its arguments, the reading of its input, and
// the listing of the outcomes.
//
//   ledger_explore [--max-states K] [--max-memory MB] [--trace DIR] PROGRAM < input
//
// reads the input as PROGRAM would, up to its terminating 0, runs PROGRAM's
// logic on it under a search of every state (exploration.h) and prints, for
// each distinct output in the order of its first schedule:
//   outcome K of N: S schedules, replay with LEDGER_SIM_PATH=<path>
//   <the program's stdout, as it is>
//   stderr: <its stderr line>        when it wrote one
//   exit status: <its exit status>   when it is not 0
// then one line "N distinct outputs over M schedules" followed by
// " (every state explored: S states)" or by what cut it short. With LEDGER_SIM_PATH
// set it runs that one schedule instead. --trace DIR writes the trace of
// each outcome's first schedule to DIR (outcome_traces.h).
#ifndef EXPLORE_LEDGER_EXPLORE_H_
#define EXPLORE_LEDGER_EXPLORE_H_

#include <span>
#include <string_view>

#include "explore/exploration.h"
#include "ledger/console.h"

namespace explore {

inline constexpr char kCommand[] = "ledger_explore";

// The command on args (those after the command's name), with con's streams
// and simPath the value of LEDGER_SIM_PATH (nullptr when unset). Returns the
// exit status: 0 once the outcomes are written; 2 for bad arguments (usage
// on stderr), an input too large to explore, a run that reached the memory
// bound on the whole process (what was found is listed), a path that is not one of the input's
// schedules, a trace directory or file that could not be made or written, or a stream that failed;
// 3 when a real run (--runs) gave an output that is in no outcome.
// Leaves in con.in what was read and not used (Unread). With showProgress, con.err is a terminal's
// (port/terminal.h), and a line there tells how far a long run is (progress_line.h); con's
// streams are as they were when it returns.
int Main(std::span<const std::string_view> args, ledger::Console& con, const char* simPath,
         bool showProgress = false);

// The listing of an exploration; the summary line ends with tail, such as
// " (every schedule explored)".
void PutOutcomes(ledger::Output& out, const Exploration& exploration, std::string_view tail);

// Its parts, for a listing written as it is found: outcome k of `of` (a
// count, as "174896", or "174896 found" where not every outcome was), whole; then, once listed
// outcomes were, how many were left out and the summary line.
void PutOutcome(ledger::Output& out, std::uint64_t k, std::string_view of, const Outcome& o);
void PutOutcomesEnd(ledger::Output& out, const Exploration& exploration, std::uint64_t listed,
                    std::string_view tail);

}  // namespace explore

#endif  // EXPLORE_LEDGER_EXPLORE_H_
