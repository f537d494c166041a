// Whether a standard stream is a terminal: a tool shows a line of progress
// there, and nothing of it in a file or a pipe; how wide that terminal is;
// and how the line is wiped when a signal ends the process under it.
#ifndef PORT_TERMINAL_H_
#define PORT_TERMINAL_H_

#include <csignal>
#include <cstddef>

namespace port {

bool StderrIsTerminal();

// The width in columns of the terminal that standard error is, 0 when it is
// none or does not say.
int StderrColumns();

// From now on, when an interrupt (SIGINT, Ctrl-C) or SIGTERM would end the
// process, the handler writes text[0, n) to standard error if *armed is not
// 0, then ends the process by that signal as it would have ended without a
// handler (its default action, the signal raised again). The handler only
// reads *armed, text and n, so the caller sets them before it arms, and
// changes text only while *armed is 0. A signal the process was made to
// ignore stays ignored.
void WipeOnEndingSignal(const char* text, std::size_t n, volatile std::sig_atomic_t* armed);

// Puts back what the signals did before WipeOnEndingSignal.
void EndWipeOnEndingSignal();

}  // namespace port

#endif  // PORT_TERMINAL_H_
