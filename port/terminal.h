// Whether a standard stream is a terminal: a tool shows a line of progress
// there, and nothing of it in a file or a pipe.
#ifndef PORT_TERMINAL_H_
#define PORT_TERMINAL_H_

namespace port {

bool StderrIsTerminal();

}  // namespace port

#endif  // PORT_TERMINAL_H_
