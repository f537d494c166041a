// A file that a program writes besides its standard streams (a trace),
// opened by a path it was given. Used from one thread at a time.
#ifndef PORT_OUTPUT_FILE_H_
#define PORT_OUTPUT_FILE_H_

#include <cstddef>

namespace port {

struct OutputFile {
  int fd = -1;
};

// Opens path as given for writing, truncating it, or creating it with mode
// 0644 less the umask. The file never takes the number of a closed standard
// stream, so what the program writes there cannot land in it. Returns false
// with the system's error number in error when it cannot be opened.
bool OpenOutputFile(const char* path, OutputFile& file, int& error);

// Writes all n bytes; returns false when they could not all be written. A
// pipe whose reader has gone or the file size limit makes this fail; it
// raises no signal that would end the process.
bool WriteOutputFile(OutputFile& file, const char* data, std::size_t n);

// Closes the file if it is open.
void CloseOutputFile(OutputFile& file);

}  // namespace port

#endif  // PORT_OUTPUT_FILE_H_
