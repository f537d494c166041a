#include "ledger/about.h"

// The build passes these from the project's version and its LICENSE file.
#ifndef LEDGER_VERSION
#define LEDGER_VERSION "unknown"
#endif
#ifndef LEDGER_COPYRIGHT
#define LEDGER_COPYRIGHT "Copyright (c) the ledgers authors"
#endif
#ifndef LEDGER_LICENSE
#define LEDGER_LICENSE "MIT"
#endif

namespace ledger {

void PutVersion(Output& out, std::string_view name) {
  Put(out, name);
  Put(out, " " LEDGER_VERSION "\n" LEDGER_COPYRIGHT "\nLicense: " LEDGER_LICENSE "\n");
}

namespace {

void PutOption(Output& out, std::string_view option, std::size_t column, std::string_view what) {
  Put(out, "  ");
  Put(out, option);
  for (std::size_t at = 2 + option.size(); at < column; ++at) {
    PutChar(out, ' ');
  }
  if (2 + option.size() >= column) {
    PutChar(out, ' ');  // a column too narrow still leaves the option apart
  }
  Put(out, what);
  EndLine(out);
}

}  // namespace

void PutCommonOptions(Output& out, std::size_t column) {
  PutOption(out, "--help", column, "print this help and exit");
  PutOption(out, "--version", column, "print the version, copyright and licence, and exit");
}

void PutManualPage(Output& out, std::string_view name) {
#ifdef _WIN32
  // The Windows package has no man(1): its pages are text beside the README.
  Put(out, "\nManual page: share\\doc\\ledgers\\");
  Put(out, name);
  Put(out, ".txt in the installed folder\n");
#else
  Put(out, "\nManual page: man ");
  Put(out, name);
  EndLine(out);
#endif
}

}  // namespace ledger
