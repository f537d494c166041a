/*
 * Reads and writes the standard descriptors with plain POSIX calls. ReadStdin and WriteAll make
 * each system call through Call, which asks the test seam first. Both go round again after EINTR,
 * and sit in poll when a non-blocking descriptor has no data or no room. Errors travel as errno
 * values in IoResult, and ErrorText turns one into words.
 */
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "port/streams_internal.h"

namespace port {
namespace {

int Descriptor(Stream s) {
  switch (s) {
    case Stream::in:
      return STDIN_FILENO;
    case Stream::out:
      return STDOUT_FILENO;
    case Stream::err:
      break;
  }
  return STDERR_FILENO;
}

// One read or write system call, through the test seam: the count moved, or
// -1 with errno set.
ssize_t Call(Stream s, char* buf, const char* data, std::size_t n) {
  const StreamFault fault = NextCallFault(s);
  if (fault.error != 0) {
    errno = fault.error;
    return -1;
  }
  // A fault with error 0 only caps the count: with limit 3, an 11-byte write moves at most 3
  // bytes, and WriteAll goes on with the other 8.
  n = std::min(n, fault.limit);
  return s == Stream::in ? ::read(STDIN_FILENO, buf, n) : ::write(Descriptor(s), data, n);
}

// Waits until a non-blocking stream can go on; false if even that failed.
bool AwaitReady(Stream s) {
  // An error or hang-up ends the poll too; the retried call then reports it.
  pollfd p{Descriptor(s), static_cast<short>(s == Stream::in ? POLLIN : POLLOUT), 0};
  for (;;) {
    if (::poll(&p, 1, -1) >= 0) {
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

IoResult ReadStdin(char* buf, std::size_t cap) {
  for (;;) {
    const ssize_t n = Call(Stream::in, buf, nullptr, cap);
    if (n >= 0) {
      return {static_cast<std::size_t>(n), 0};
    }
    // Copied before AwaitReady, whose poll can overwrite errno.
    const int error = errno;
    if (error == EINTR || (WouldBlock(error) && AwaitReady(Stream::in))) {
      continue;
    }
    return {0, error};
  }
}

IoResult WriteAll(Stream s, const char* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t wrote = Call(s, nullptr, data + done, n - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
      continue;
    }
    // A write that moves nothing sets no errno, so it gets an error of its own instead of a stale
    // one.
    const int error = wrote == 0 ? EIO : errno;
    if (error == EINTR || (WouldBlock(error) && AwaitReady(s))) {
      continue;
    }
    return Written(s, {done, error});
  }
  return Written(s, {done, 0});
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

void UnreadStdin(std::size_t unread) {
  struct stat st {};
  // Only a regular file is rewound: after reading 8 bytes with 5 unread, the offset goes from 8
  // back to 3.
  if (unread == 0 || ::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
    return;
  }
  ::lseek(STDIN_FILENO, -static_cast<off_t>(unread), SEEK_CUR);
}

std::string_view ErrorText(int error) { return std::strerror(error); }

}  // namespace port
