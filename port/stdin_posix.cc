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

}  // namespace port
