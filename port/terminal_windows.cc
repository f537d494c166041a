#include <io.h>
#include <windows.h>

#include <csignal>
#include <initializer_list>

#include "port/terminal.h"

namespace port {
namespace {

const char* wipeText = nullptr;
std::size_t wipeSize = 0;
volatile std::sig_atomic_t* wipeArmed = nullptr;

// The C runtime calls it for Ctrl-C on a thread of its own; _write and
// signal are what it allows there.
extern "C" void WipeAndEnd(int signal) {
  if (wipeArmed != nullptr && *wipeArmed != 0) {
    _write(2, wipeText, static_cast<unsigned>(wipeSize));
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

bool StderrIsTerminal() { return _isatty(2) != 0; }

int StderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) == 0) {
    return 0;
  }
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void WipeOnEndingSignal(const char* text, std::size_t n, volatile std::sig_atomic_t* armed) {
  wipeText = text;
  wipeSize = n;
  wipeArmed = armed;
  for (const int signal : {SIGINT, SIGTERM}) {
    if (std::signal(signal, WipeAndEnd) == SIG_IGN) {
      std::signal(signal, SIG_IGN);
    }
  }
}

void EndWipeOnEndingSignal() {
  for (const int signal : {SIGINT, SIGTERM}) {
    if (std::signal(signal, SIG_DFL) == SIG_IGN) {
      std::signal(signal, SIG_IGN);
    }
  }
  wipeArmed = nullptr;
}

}  // namespace port
