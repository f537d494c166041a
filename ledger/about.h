// What every program and tool of the project says about itself: its
// version with the copyright and licence (--version), and the pieces that
// every --help text shares: the two options that all of them take, and
// the closing line that names the manual page. One place, so that the
// programs, ledger_explore and their manual pages cannot drift apart.
//
// Example, a --help text:
//   Put(out, "Usage: tool [--help | --version] ARG\n\nOptions:\n");
//   PutCommonOptions(out, 13);
//   Put(out, "\nExit status: ...\n");
//   PutManualPage(out, "tool");
#ifndef LEDGER_ABOUT_H_
#define LEDGER_ABOUT_H_

#include <cstddef>
#include <string_view>

#include "ledger/output.h"

namespace ledger {

// The answer to --version: "<name> <version>", then the copyright line and
// the licence line of the LICENSE file, each ending in a line end.
void PutVersion(Output& out, std::string_view name);

// The --help and --version lines of an options list, each indented by two
// blanks, with its description starting at `column` (counted from 0; at
// least 12, the width of "  --version ").
void PutCommonOptions(Output& out, std::size_t column);

// The end of every --help text: a blank line, then the line that says
// where the manual page of `name` is (man(1) on POSIX, the text file
// beside the README in the Windows package).
void PutManualPage(Output& out, std::string_view name);

}  // namespace ledger

#endif  // LEDGER_ABOUT_H_
