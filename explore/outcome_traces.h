// The trace of one schedule per outcome (ledger/trace.h), in the virtual
// time of the deterministic scheduler, for ledger_timeline: each outcome's
// first schedule run again with the trace on. Tracing changes no schedule,
// so the run gives that outcome again.
#ifndef EXPLORE_OUTCOME_TRACES_H_
#define EXPLORE_OUTCOME_TRACES_H_

#include <span>
#include <string>
#include <string_view>

#include "explore/exploration.h"
#include "ledger/console.h"
#include "port/output_file.h"

namespace explore {

// Makes the directory dir, and any parent it lacks, unless it is there.
// Returns false, having kept the problem in con.message, when it cannot.
bool MakeTraceDirectory(ledger::Console& con, const std::string& dir);

// Opens path for writing as what ("the trace file"), truncating it, and
// refuses one that is a standard stream. Returns false, having kept the
// problem in con.message, when it cannot.
bool OpenWritten(ledger::Console& con, std::string_view what, const std::string& path,
                 port::OutputFile& file);

// The file of outcome k (from 1): dir/outcome-k.json.
std::string TracePath(const std::string& dir, std::size_t k);

// Writes the trace of each outcome's path into TracePath(dir, k), k its
// place in outcomes from 1, overwriting a file of that name. Returns false,
// having kept the problem in con.message, at the first file that cannot be
// opened or written in full.
bool WriteTraces(ledger::Console& con, const std::string& dir, const ledger::Program& target,
                 std::string_view input, std::span<const Outcome> outcomes);

}  // namespace explore

#endif  // EXPLORE_OUTCOME_TRACES_H_
