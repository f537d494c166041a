#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "port/stdin.h"

namespace port {

std::ptrdiff_t ReadStdin(char* buf, std::size_t cap) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, cap);
    if (n >= 0) {
      return n;
    }
    if (errno != EINTR) {
      return -1;
    }
  }
}

bool StdinWouldWait() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&in, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // POLLHUP, POLLERR and POLLNVAL make the read return at once as well.
  return ready == 0;
}

}  // namespace port
