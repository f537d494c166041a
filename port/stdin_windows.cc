#include <io.h>

#include <climits>

#include "port/stdin.h"

namespace port {

std::ptrdiff_t ReadStdin(char* buf, std::size_t cap) {
  const unsigned count = cap > INT_MAX ? INT_MAX : static_cast<unsigned>(cap);
  const int n = _read(0, buf, count);
  return n < 0 ? -1 : n;
}

}  // namespace port
