#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "port/output_file.h"

namespace port {
namespace {

// A file's identity: its volume and its 128-bit id on that volume.
bool IdentityOf(HANDLE h, FILE_ID_INFO& id) {
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetFileType(h) == FILE_TYPE_DISK &&
         GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id) != 0;
}

// Wine names no volume (0) for a handle that a process inherited from a
// Unix descriptor: such a volume matches any, the file id still has to.
bool SameFile(const FILE_ID_INFO& a, const FILE_ID_INFO& b) {
  const bool sameVolume = a.VolumeSerialNumber == b.VolumeSerialNumber ||
                          a.VolumeSerialNumber == 0 || b.VolumeSerialNumber == 0;
  return sameVolume &&
         std::memcmp(a.FileId.Identifier, b.FileId.Identifier, sizeof a.FileId.Identifier) == 0;
}

// The standard stream that is the same file as fd, if any.
bool SameAsStandard(int fd, Stream& standard) {
  FILE_ID_INFO file{};
  if (!IdentityOf(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), file)) {
    return false;
  }
  for (const auto& [which, stream] : {std::pair{STD_INPUT_HANDLE, Stream::in},
                                      {STD_OUTPUT_HANDLE, Stream::out},
                                      {STD_ERROR_HANDLE, Stream::err}}) {
    FILE_ID_INFO id{};
    if (IdentityOf(GetStdHandle(which), id) && SameFile(id, file)) {
      standard = stream;
      return true;
    }
  }
  return false;
}

}  // namespace

bool OpenOutputFile(const char* path, OutputFile& file, int& error, Stream* standard) {
  // Without _O_TRUNC: the file may turn out to be a standard stream, which
  // must be left as it was.
  const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    error = errno;
    return false;
  }
  if (standard != nullptr && SameAsStandard(fd, *standard)) {
    _close(fd);
    error = 0;
    return false;
  }
  if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == FILE_TYPE_DISK) {
    const errno_t failed = _chsize_s(fd, 0);
    if (failed != 0) {
      error = failed;
      _close(fd);
      return false;
    }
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
