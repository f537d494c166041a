#include "ledger/program.h"

#include <cstdlib>

#include "ledger/trace.h"
#include "port/streams.h"

#ifndef LEDGER_VERSION
#define LEDGER_VERSION "unknown"
#endif

namespace ledger {

void PutUsage(Output& out, const Program& program) {
  Put(out, "Usage: ");
  Put(out, program.name);
  Put(out, " [--help | --version] < input\n\n");
  Put(out, program.about);
  Put(out,
      "\nExit status: 0 the run was complete; 1 the input was wrong or incomplete;\n"
      "2 the system failed: a worker thread that could not be started or waited\n"
      "for, or a read or write of a standard stream that failed.\n");
  Put(out, program.ownStatuses);
}

int Main(int argc, char** argv, const Program& program) {
  static Console con;
  BindStdStreams(con);
  const std::string_view option = argc > 1 ? argv[1] : "";
  if (option == "--help" || option == "--version") {
    if (option == "--help") {
      PutUsage(con.out, program);
    } else {
      Put(con.out, program.name);
      Put(con.out, " " LEDGER_VERSION "\n");
    }
    return Finish(con, program.name, kComplete);
  }
  if (!trace::BeginFromEnvironment(con, program.name)) {
    return Finish(con, program.name, kSystemFailed);  // before anything is read
  }
  const int status = program.run(con);
  trace::End();
  port::UnreadStdin(Unread(con.in));
  if (status == kSystemFailed || status == kSlotWaitFailed) {
    std::_Exit(status);
  }
  return status;
}

}  // namespace ledger
