#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "explore/ledger_explore.h"
#include "port/streams.h"

int main(int argc, char** argv) {
  static ledger::Console con;
  ledger::BindStdStreams(con);
  try {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const int status = explore::Main(args, con, std::getenv("LEDGER_SIM_PATH"));
    port::UnreadStdin(ledger::Unread(con.in));
    return status;
  } catch (const std::exception& e) {
    // Memory ran out, most likely: the outcomes are kept until the end.
    ledger::Flush(con.out);
    std::fprintf(stderr, "%s: %s\n", explore::kCommand, e.what());
    return 2;
  }
}
