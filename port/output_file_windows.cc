#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "port/output_file.h"

namespace port {

bool OpenOutputFile(const char* path, OutputFile& file, int& error) {
  const int fd =
      _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    error = errno;
    return false;
  }
  file.fd = fd;
  return true;
}

bool WriteOutputFile(OutputFile& file, const char* data, std::size_t n) {
  while (n > 0) {
    const unsigned count = n > INT_MAX ? INT_MAX : static_cast<unsigned>(n);
    const int written = _write(file.fd, data, count);
    if (written <= 0) {
      return false;
    }
    data += written;
    n -= static_cast<std::size_t>(written);
  }
  return true;
}

void CloseOutputFile(OutputFile& file) {
  if (file.fd >= 0) {
    _close(file.fd);
    file.fd = -1;
  }
}

}  // namespace port
