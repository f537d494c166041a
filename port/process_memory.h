// How much memory the process holds, as the operating system counts it:
// what --max-memory bounds, whatever part of the program allocated it.
#ifndef PORT_PROCESS_MEMORY_H_
#define PORT_PROCESS_MEMORY_H_

#include <cstdint>

namespace port {

// The process's resident memory now, in bytes: on Linux the resident pages
// of /proc/self/statm; elsewhere on POSIX, where nothing cheaper says it,
// the peak so far (getrusage), which is never less; on Windows the working
// set. -1 when the system does not say.
std::int64_t ResidentBytes();

// The most the process has held resident so far, in bytes (VmHWM,
// getrusage's ru_maxrss, the peak working set); -1 when the system does not
// say.
std::int64_t PeakResidentBytes();

// Gives the system back the pages of memory freed but kept by the
// allocator, where it can (glibc's malloc_trim), so that ResidentBytes says
// what is held, not what was: called once a phase has let go of much.
void ReleaseFreedMemory();

}  // namespace port

#endif  // PORT_PROCESS_MEMORY_H_
