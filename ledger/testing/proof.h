// Helpers for running the programs under the deterministic thread layer:
// schedules chosen by seed or explored exhaustively, faults injected at a
// chosen position, and the replay of a failing schedule. Test-only
// (ledger_proof), for the proof tests and the fuzz targets.
//
// A failing check prints the schedule (SCOPED_TRACE of Replay) as an
// environment setting that runs that schedule alone:
//   LEDGER_SIM_SEED=<n>      a seeded schedule of a Seeds() loop
//   LEDGER_SIM_PATH=<a.b.c>  an explored schedule of an Explore() loop
#ifndef LEDGER_TESTING_PROOF_H_
#define LEDGER_TESTING_PROOF_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ledger/console.h"
#include "ledger/testing/lines.h"
#include "ledger/testing/memory_console.h"
#include "ledger/testing/oracle.h"
#include "ledger/testing/sanitizers.h"
#include "port/sim/thread_sim.h"
#include "port/testing/fault_script.h"

namespace ledger::test {

// Sanitizers look for memory errors and races, and the deterministic layer
// runs one thread at a time, every step ordered: a sanitized build gains
// nothing from the largest explorations and would take minutes over them;
// under Wine every hand-over costs many times more. Those builds explore the
// smaller cases only (the others say so in their output).
#if defined(_WIN32)
inline constexpr bool kSmallExplorations = true;
#else
inline constexpr bool kSmallExplorations = kAddressSanitizer || kThreadSanitizer;
#endif

using Program = int (*)(Console&);

struct SimRun {
  RunResult result;
  port::sim::Report report;
  std::int64_t injected = 0;  // faults the run's script made
};

// The schedule of a seed: even seeds PCT, odd ones uniformly random.
port::sim::Schedule SeededSchedule(std::uint64_t seed);

// count seeds from first, or only the one LEDGER_SIM_SEED names.
std::vector<std::uint64_t> Seeds(std::uint64_t first, std::uint64_t count);

// Runs the program on the input under the schedule, with the faults.
SimRun RunUnder(const port::sim::Schedule& schedule, Program program, const std::string& input,
                const std::vector<port::test::Fault>& faults = {});

// What to set to run this schedule alone.
std::string Replay(const port::sim::Schedule& schedule);
std::string Replay(const port::sim::Report& explored);

// Runs the program on the input once for every schedule (see
// port::sim::BeginExploring) and calls check on each run; with
// LEDGER_SIM_PATH set, only that one. Returns the number of runs that were
// not repeats of another.
std::int64_t Explore(bool mainReadsGuarded, Program program, const std::string& input,
                     const std::function<void(const SimRun&)>& check);

// Runs a program that is expected to return while its workers may still
// use memory it allocated (after a failed wait, by design): the layer runs
// those workers to their end, and that memory is not reported as a leak.
SimRun RunAbandoning(const port::sim::Schedule& schedule, Program program, const std::string& input,
                     const std::vector<port::test::Fault>& faults);

// The worker slots of pooled_ledger and branch_ledger, in a run that
// started workers for its first `transactions` transactions: the first
// thing wrong, or "" when nothing is. Never more than `slots` workers alive;
// each wait for a free slot (up to the one after the last transaction) over
// the workers last started in each slot; and the slot it gave the lowest
// whose worker had ended.
std::string SlotProblem(const port::sim::Report& report, std::size_t transactions,
                        std::size_t slots);

// The slot of each of the first n transactions, as the waits for a free
// slot gave them; empty when a wait is missing or failed.
std::vector<std::size_t> SlotsTaken(const port::sim::Report& report, std::size_t n,
                                    std::size_t slots);

// Whether pooled_ledger's line k (from 0) shows a balance that misses only
// amounts of workers still in the other slots: for the first slot-count
// lines any earlier ones, from then on at most the two of the slots the
// wait did not give (pooled_ledger's three slots: a line misses at most two
// amounts).
bool PooledLineExplained(const std::vector<std::int32_t>& vals,
                         const std::vector<std::size_t>& slotOf, std::size_t k,
                         std::int64_t balance, std::size_t slots);

}  // namespace ledger::test

#endif  // LEDGER_TESTING_PROOF_H_
