#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

#include "port/terminal.h"

namespace port {
namespace {

const char* wipeText = nullptr;
std::size_t wipeSize = 0;
volatile std::sig_atomic_t* wipeArmed = nullptr;
struct sigaction before[2];
bool replaced[2] = {false, false};
constexpr int kEnding[2] = {SIGINT, SIGTERM};

// Async-signal-safe: write(2), sigaction(2) and raise(3) only.
extern "C" void WipeAndEnd(int signal) {
  if (wipeArmed != nullptr && *wipeArmed != 0) {
    for (std::size_t done = 0; done < wipeSize;) {
      const ssize_t n = write(STDERR_FILENO, wipeText + done, wipeSize - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // Unblocked when the handler returns: the default action ends the
  // process then, with the signal as its cause.
  raise(signal);
}

}  // namespace

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

int StderrColumns() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) {
    return 0;
  }
  return size.ws_col;
}

void WipeOnEndingSignal(const char* text, std::size_t n, volatile std::sig_atomic_t* armed) {
  wipeText = text;
  wipeSize = n;
  wipeArmed = armed;
  for (int i = 0; i < 2; ++i) {
    if (sigaction(kEnding[i], nullptr, &before[i]) != 0 || before[i].sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction wipe {};
    wipe.sa_handler = WipeAndEnd;
    sigemptyset(&wipe.sa_mask);
    replaced[i] = sigaction(kEnding[i], &wipe, nullptr) == 0;
  }
}

void EndWipeOnEndingSignal() {
  for (int i = 0; i < 2; ++i) {
    if (replaced[i]) {
      sigaction(kEnding[i], &before[i], nullptr);
      replaced[i] = false;
    }
  }
  wipeArmed = nullptr;
}

}  // namespace port
