#include <io.h>
#include <windows.h>

#include <climits>

#include "port/stdin.h"

namespace port {

std::ptrdiff_t ReadStdin(char* buf, std::size_t cap) {
  const unsigned count = cap > INT_MAX ? INT_MAX : static_cast<unsigned>(cap);
  const int n = _read(0, buf, count);
  return n < 0 ? -1 : n;
}

bool StdinWouldWait() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  switch (GetFileType(in)) {
    case FILE_TYPE_PIPE: {
      DWORD available = 0;
      // A pipe whose writer has gone fails here: the read returns at once.
      return PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr) && available == 0;
    }
    case FILE_TYPE_CHAR:
      // A console: any pending input event counts as ready.
      return WaitForSingleObject(in, 0) == WAIT_TIMEOUT;
    default:
      return false;
  }
}

}  // namespace port
