// Running another program to its end, as ledger_explore's --runs does with
// the programs installed beside it: no shell, exactly the given bytes on
// its standard input, its standard output and error collected.
#ifndef PORT_PROCESS_H_
#define PORT_PROCESS_H_

#include <string>
#include <string_view>

namespace port {

// Whether this platform can run another program (RunProcess).
bool CanRunProcesses();

// The path of the running program's own executable; empty when the system
// does not say.
std::string OwnExecutable();

// Whether path names a file the system could run.
bool IsExecutable(const std::string& path);

struct ProcessRun {
  bool ran = false;  // false: the program could not be started, or waited for
  int error = 0;     // the system's error number when it did not run
  int status = 0;    // its exit status, when it exited
  int signal = 0;    // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
};

// Runs the program at path with no argument but its own name and the
// environment of this process without LEDGER_TRACE (a run here is not to
// leave traces behind), input as its standard input (a file of exactly
// those bytes), and waits for its end.
ProcessRun RunProcess(const std::string& path, std::string_view input);

}  // namespace port

#endif  // PORT_PROCESS_H_
