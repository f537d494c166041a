// What a program is, as the rest of the project sees it: its record (name,
// --help text, logic, how it reads its input, what the explorer needs to
// know), and the main function every program shares: the --help and
// --version options, the binding of the standard streams, and the end of
// the process.
//
// Each program folder <name>/ defines its record as programs::<name> in
// <name>.h and <name>.cc; LEDGER_PROGRAMS (CMakeLists.txt) lists the
// folders, and ledger/program_list.h, made from that list, holds every
// record for the tools and tests that take every program.
//
// Example, a program's main.cc:
//   int main(int argc, char** argv) { return ledger::Main(argc, argv, programs::direct_ledger); }
#ifndef LEDGER_PROGRAM_H_
#define LEDGER_PROGRAM_H_

#include <cstdint>
#include <string_view>

#include "ledger/console.h"

namespace ledger {

// The most of an input that the explorer takes: transactions (branch_ledger:
// pairs) and accounts.
struct InputLimits {
  std::int64_t transactions;
  std::int64_t accounts;
};

inline constexpr std::int64_t kNoLimit = INT64_MAX;

// How much of an input a scan read: its transactions, up to the end of
// what the program reads or to the first past the limit; the accounts of a
// table once it is loaded; and whether reading stopped past a limit.
struct InputSize {
  std::int64_t transactions = 0;
  std::int64_t accounts = 0;
  bool overLimit = false;
};

// Counts one more transaction; false once it is past the limit.
inline bool CountTransaction(InputSize& size, const InputLimits& limits) {
  size.overLimit = ++size.transactions > limits.transactions;
  return !size.overLimit;
}

// Reads con.in as the program reads its stdin, no further, and stops at the
// first transaction past limits or after a table of more accounts. Reports
// nothing (con.message may be set; the caller clears it) and writes nothing.
using ScanFn = void (*)(Console& con, const InputLimits& limits, InputSize& size);

struct Program {
  std::string_view name;
  // What --help says between the usage line and the exit statuses, in
  // three paragraphs: what the program does, its input ("Input: ...") and
  // its output ("Output: ...").
  std::string_view about;
  std::string_view input;
  std::string_view output;
  // Exit statuses of its own, each a line, after those every program has.
  std::string_view ownStatuses;
  // Runs the program's logic and returns its exit status, ending with Finish.
  int (*run)(Console& con);
  // How it reads its input, for the explorer, which reads it once for all
  // its runs.
  ScanFn scan;
  // The main thread reads lock-guarded data without the lock (pooled_ledger's
  // lines): the explorer must switch threads at once after each release.
  bool mainReadsGuarded;
  // The largest input the explorer takes: beyond it the states are too many
  // to search in reasonable time and memory (measured with bench/).
  InputLimits limits;
  // It starts worker threads, whose failures its exit status 2 covers.
  bool startsWorkers = true;
};

// Runs program with the process's standard streams. A first argument of
// exactly --help or --version prints the usage or the version to stdout
// instead, without reading stdin; other arguments are ignored.
//
// After a run, a regular file on stdin is left just after the last byte
// used. A run that ended on a system failure ends the process at once:
// workers may still be running then, and static destruction must not run
// underneath them. Everything written was flushed by Finish.
int Main(int argc, char** argv, const Program& program);

// The usage text that --help prints: the usage line, the program's about
// text, the options, the exit statuses and where the manual page is.
void PutUsage(Output& out, const Program& program);

}  // namespace ledger

#endif  // LEDGER_PROGRAM_H_
