#include "ledger/program.h"

#include <cstdlib>

#include "ledger/about.h"
#include "ledger/trace.h"
#include "port/streams.h"

namespace ledger {

void PutUsage(Output& out, const Program& program) {
  Put(out, "Usage: ");
  Put(out, program.name);
  Put(out, " [--help | --version] < input\n\n");
  Put(out, program.about);
  Put(out, "\n");
  Put(out, program.input);
  Put(out, "\n");
  Put(out, program.output);
  Put(out, "\nOptions (as the first argument):\n");
  PutCommonOptions(out, 13);
  Put(out,
      "Neither reads standard input; other arguments are ignored.\n"
      "\nExit status: 0 the run was complete; 1 the input was wrong or incomplete;\n");
  Put(out, program.startsWorkers
               ? "2 the system failed: a worker thread that could not be started or waited\n"
                 "for, or a read or write of a standard stream that failed.\n"
               : "2 the system failed: a read or write of a standard stream that failed.\n");
  Put(out, program.ownStatuses);
  PutManualPage(out, program.name);
}

int Main(int argc, char** argv, const Program& program) {
  // Static because the console's output buffer alone is a megabyte, a large share of many stacks.
  static Console con;
  BindStdStreams(con);
  con.program = program.name;  // for --help and --version; the run sets it again
  const std::string_view option = argc > 1 ? argv[1] : "";
  if (option == "--help" || option == "--version") {
    if (option == "--help") {
      PutUsage(con.out, program);
    } else {
      PutVersion(con.out, program.name);
    }
    // Returns before the trace or the run begins.
    return Finish(con, kComplete);
  }
  if (!trace::BeginFromEnvironment(con)) {
    return Finish(con, kSystemFailed);  // before anything is read
  }
  const int status = program.run(con);
  // Must precede the exit below, which runs no cleanup.
  trace::End();
  port::UnreadStdin(Unread(con.in));
  if (status == kSystemFailed || status == kSlotWaitFailed) {
    // Skips static destructors and atexit handlers, so a worker that could not be waited for does
    // not see statics destroyed under it.
    std::_Exit(status);
  }
  return status;
}

}  // namespace ledger
