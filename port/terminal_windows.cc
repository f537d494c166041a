/*
 * Asks _isatty about descriptor 2, where any nonzero answer means yes.
 */
#include <io.h>

#include "port/terminal.h"

namespace port {

bool StderrIsTerminal() { return _isatty(2) != 0; }

}  // namespace port
