// A file that a program writes besides its standard streams (a trace),
// opened by a path it was given. Used from one thread at a time.
#ifndef PORT_OUTPUT_FILE_H_
#define PORT_OUTPUT_FILE_H_

#include <cstddef>

#include "port/streams.h"

namespace port {

struct OutputFile {
  int fd = -1;
};

// Opens path as given for writing, truncating it, or creating it with mode
// 0644 less the umask. The file never takes the number of a closed standard
// stream, so what the program writes there cannot land in it. Returns false
// with the system's error number in error when it cannot be opened.
//
// With standard set, a path that names the same file as standard input,
// output or error (the same device and inode; on Windows the same file
// identity: volume and file id; /dev/stdout included) is refused before anything is truncated:
// false, error 0, *standard the stream, and the file left as it was. The
// file is opened first and truncated only once it is known to be none of
// them.
bool OpenOutputFile(const char* path, OutputFile& file, int& error, Stream* standard = nullptr);

// Writes all n bytes; returns false when they could not all be written. A
// pipe whose reader has gone or the file size limit makes this fail; it
// raises no signal that would end the process.
bool WriteOutputFile(OutputFile& file, const char* data, std::size_t n);

// Closes the file if it is open.
void CloseOutputFile(OutputFile& file);

}  // namespace port

#endif  // PORT_OUTPUT_FILE_H_
