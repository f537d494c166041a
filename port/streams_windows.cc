#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "port/streams_internal.h"

namespace port {
namespace {

int Descriptor(Stream s) {
  switch (s) {
    case Stream::in:
      return 0;
    case Stream::out:
      return 1;
    case Stream::err:
      break;
  }
  return 2;
}

// One read or write through the test seam: the count moved, or -1 with
// errno set. The console and pipe calls block, so there is nothing to poll.
int Call(Stream s, char* buf, const char* data, std::size_t n) {
  const StreamFault fault = NextCallFault(s);
  if (fault.error != 0) {
    errno = fault.error;
    return -1;
  }
  const auto count = static_cast<unsigned>(std::min({n, fault.limit, std::size_t{INT_MAX}}));
  return s == Stream::in ? _read(0, buf, count) : _write(Descriptor(s), data, count);
}

// Standard input as bytes: in text mode the C library would drop the CR
// of each CR LF, so that the offset handed on (UnreadStdin) counts bytes
// that were never seen, and would take byte 0x1A for the end of the input.
// CR is white space to the reader, and 0x1A a bad token, as on POSIX. A
// console keeps text mode: there Ctrl+Z is the key that ends the input, as
// Ctrl+D is at a POSIX terminal, and no offset is handed on.
void ReadStdinAsBytes() {
  static bool chosen = false;  // main thread only
  if (!chosen) {
    chosen = true;
    if (GetFileType(GetStdHandle(STD_INPUT_HANDLE)) != FILE_TYPE_CHAR) {
      _setmode(0, _O_BINARY);
    }
  }
}

}  // namespace

IoResult ReadStdin(char* buf, std::size_t cap) {
  ReadStdinAsBytes();
  for (;;) {
    const int n = Call(Stream::in, buf, nullptr, cap);
    if (n >= 0) {
      return {static_cast<std::size_t>(n), 0};
    }
    const int error = errno;
    if (error != EINTR && error != EAGAIN) {
      return {0, error};
    }
  }
}

IoResult WriteAll(Stream s, const char* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const int wrote = Call(s, nullptr, data + done, n - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
      continue;
    }
    const int error = wrote == 0 ? ENOSPC : errno;
    if (error != EINTR && error != EAGAIN) {
      return Written(s, {done, error});
    }
  }
  return Written(s, {done, 0});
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

void UnreadStdin(std::size_t unread) {
  struct _stat64 st {};
  if (unread == 0 || _fstat64(0, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    return;
  }
  _lseeki64(0, -static_cast<long long>(unread), SEEK_CUR);
}

std::string_view ErrorText(int error) { return std::strerror(error); }

}  // namespace port
