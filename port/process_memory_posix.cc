#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "port/process_memory.h"

namespace port {
namespace {

std::int64_t PeakFromRusage() {
  struct rusage usage {};
  if (getrusage(RUSAGE_SELF, &usage) != 0) {
    return -1;
  }
#if defined(__APPLE__)
  return static_cast<std::int64_t>(usage.ru_maxrss);  // bytes there
#else
  return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;  // kilobytes
#endif
}

}  // namespace

std::int64_t ResidentBytes() {
#if defined(__linux__)
  // "size resident shared ...", in pages: one read of a small file, cheap
  // enough to ask every millisecond.
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[128];
    const ssize_t n = read(fd, text, sizeof text);
    close(fd);
    const char* const end = text + (n > 0 ? n : 0);
    const char* at = text;
    while (at < end && *at != ' ') {
      ++at;
    }
    std::int64_t pages = 0;
    if (at < end && std::from_chars(at + 1, end, pages).ec == std::errc()) {
      return pages * static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
    }
  }
#endif
  return PeakFromRusage();
}

std::int64_t PeakResidentBytes() { return PeakFromRusage(); }

void ReleaseFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace port
