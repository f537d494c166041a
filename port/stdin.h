// Standard input at the level of the operating system.
#ifndef PORT_STDIN_H_
#define PORT_STDIN_H_

#include <cstddef>

namespace port {

// Reads at most cap bytes of standard input into buf, returning as soon as
// some bytes are there rather than waiting for cap of them, so that a value
// typed at a console or sent down a pipe is seen at once. Returns the number
// of bytes read, 0 at end of input, or -1 on a read error.
std::ptrdiff_t ReadStdin(char* buf, std::size_t cap);

// True when a read of standard input would have to wait for bytes to come:
// a pipe or console with nothing in it yet. A file, the end of the input or
// an error that the read will report count as ready. Reads nothing.
bool StdinWouldWait();

}  // namespace port

#endif  // PORT_STDIN_H_
