/*
 * Asks isatty about standard error; 1 is its only yes.
 */
#include <unistd.h>

#include "port/terminal.h"

namespace port {

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace port
