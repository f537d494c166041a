/*
 * Runs the command on the process's own arguments and standard streams, hands back unread input
 * when it returns, and turns an escaping exception into a message and a failure status.
 */
#include <cstdlib>
#include <exception>
#include <new>
#include <string_view>
#include <vector>

#include "explore/ledger_explore.h"
#include "ledger/messages.h"
#include "port/streams.h"
#include "port/terminal.h"

int main(int argc, char** argv) {
  // Static because a console is over 1 MB, a lot for a stack.
  static ledger::Console con;
  ledger::BindStdStreams(con);
  con.program = explore::kCommand;
  try {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const int status =
        explore::Main(args, con, std::getenv("LEDGER_SIM_PATH"), port::StderrIsTerminal());
    port::UnreadStdin(ledger::Unread(con.in));
    return status;
  } catch (const std::bad_alloc&) {
    ledger::ReportProblem(con, {},
                          "out of memory (every distinct output is kept until the listing)");
  } catch (const std::exception& e) {
    ledger::ReportProblem(con, {}, e.what());
  }
  return ledger::Finish(con, ledger::kSystemFailed);
}
