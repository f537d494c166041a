// The main function that every program shares: the --help and --version
// options, the binding of the standard streams, and the end of the process.
//
// Example, a program's main.cc:
//   int main(int argc, char** argv) { return ledger::Main(argc, argv, kProgram); }
#ifndef LEDGER_PROGRAM_H_
#define LEDGER_PROGRAM_H_

#include <string_view>

#include "ledger/console.h"

namespace ledger {

struct Program {
  std::string_view name;
  // What --help says between the usage line and the exit statuses: what the
  // program does, its input and its output.
  std::string_view about;
  // Exit statuses of its own, each a line, after those every program has.
  std::string_view ownStatuses;
  // Runs the program's logic and returns its exit status, ending with Finish.
  int (*run)(Console& con);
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
