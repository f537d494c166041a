#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <initializer_list>
#include <utility>

#include "port/output_file.h"

namespace port {
namespace {

// Takes back a SIGPIPE or SIGXFSZ that a failed write raised while they were
// blocked, unless the caller had them blocked already.
void DiscardRaised(const sigset_t& before) {
  sigset_t pending;
  if (sigpending(&pending) != 0) {
    return;
  }
  for (const int sig : {SIGPIPE, SIGXFSZ}) {
    if (sigismember(&pending, sig) == 1 && sigismember(&before, sig) == 0) {
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, sig);
      const timespec now{0, 0};
      while (sigtimedwait(&one, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
  }
}

// The standard stream that is the same file as fd, if any.
bool SameAsStandard(int fd, Stream& standard) {
  struct stat file {};
  if (::fstat(fd, &file) != 0) {
    return false;
  }
  for (const auto& [number, stream] : {std::pair{STDIN_FILENO, Stream::in},
                                       {STDOUT_FILENO, Stream::out},
                                       {STDERR_FILENO, Stream::err}}) {
    struct stat st {};
    if (number != fd && ::fstat(number, &st) == 0 && st.st_dev == file.st_dev &&
        st.st_ino == file.st_ino) {
      standard = stream;
      return true;
    }
  }
  return false;
}

}  // namespace

bool OpenOutputFile(const char* path, OutputFile& file, int& error, Stream* standard) {
  // Without O_TRUNC: the file may turn out to be a standard stream, which
  // must be left as it was.
  int fd = -1;
  do {
    fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno;
    return false;
  }
  if (standard != nullptr && SameAsStandard(fd, *standard)) {
    ::close(fd);
    error = 0;
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
    error = errno;
    ::close(fd);
    return false;
  }
  if (fd <= STDERR_FILENO) {
    // A standard stream was closed and the file took its number.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int reason = errno;
    ::close(fd);
    if (moved < 0) {
      error = reason;
      return false;
    }
    fd = moved;
  }
  file.fd = fd;
  return true;
}

bool WriteOutputFile(OutputFile& file, const char* data, std::size_t n) {
  // Both signals go to the writing thread and by default end the process:
  // blocked here, the write fails with EPIPE or EFBIG instead.
  sigset_t quiet;
  sigset_t before;
  sigemptyset(&quiet);
  sigaddset(&quiet, SIGPIPE);
  sigaddset(&quiet, SIGXFSZ);
  if (pthread_sigmask(SIG_BLOCK, &quiet, &before) != 0) {
    return false;
  }
  bool ok = true;
  while (n > 0) {
    const ssize_t written = ::write(file.fd, data, n);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      ok = false;
      break;
    }
    data += written;
    n -= static_cast<std::size_t>(written);
  }
  if (!ok) {
    DiscardRaised(before);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return ok;
}

void CloseOutputFile(OutputFile& file) {
  if (file.fd >= 0) {
    ::close(file.fd);
    file.fd = -1;
  }
}

}  // namespace port
