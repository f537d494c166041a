// The process's standard streams at the level of the operating system.
//
// Reads and writes here never mistake a failure for success or for the end
// of the input: an interrupted call is retried, a call that would block on a
// non-blocking stream waits until the stream is ready (POSIX; on Windows the
// console and pipe calls block), and a short write goes on with the rest.
// Whatever else fails is returned with the system's error code.
//
// Called by the main thread only.
#ifndef PORT_STREAMS_H_
#define PORT_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace port {

enum class Stream { in, out, err };

// What a read or write did: the bytes moved and, when it failed, the
// system's error code (errno); error 0 means it succeeded.
struct IoResult {
  std::size_t bytes = 0;
  int error = 0;
};

// Reads at most cap bytes of standard input into buf, returning as soon as
// some bytes are there rather than waiting for cap of them, so that a value
// typed at a console or sent down a pipe is seen at once. bytes 0 with
// error 0 is the end of the input.
IoResult ReadStdin(char* buf, std::size_t cap);

// Writes all n bytes to standard output or standard error. On failure,
// bytes says how many were written before it.
IoResult WriteAll(Stream s, const char* data, std::size_t n);

// The bytes that WriteAll has put on the stream so far in the process,
// those of a call that failed part way included.
std::uint64_t BytesWritten(Stream s);

// True when a read of standard input would have to wait for bytes to come:
// a pipe or console with nothing in it yet. A file, the end of the input or
// an error that the read will report count as ready. Reads nothing.
bool StdinWouldWait();

// When standard input is a regular file, moves its offset back by unread
// bytes, so that the next reader of the file starts just after the last byte
// used. Does nothing for a pipe, a console or a device.
void UnreadStdin(std::size_t unread);

// The system's text for an error code, e.g. "No space left on device".
std::string_view ErrorText(int error);

// Test seam: asked before each system call that reads standard input or
// writes standard output or error, with the stream and how many calls on it
// came before in the process (from 0). A fault with an error makes that call
// fail with it without being made (EINTR and EAGAIN are then handled as
// above); one with a limit lets the call move at most that many bytes. Only
// tests set it; nullptr removes it.
struct StreamFault {
  int error = 0;
  std::size_t limit = SIZE_MAX;
};
using StreamFaultHook = StreamFault (*)(Stream s, std::uint64_t call);
void SetStreamFaultHook(StreamFaultHook hook);

}  // namespace port

#endif  // PORT_STREAMS_H_
