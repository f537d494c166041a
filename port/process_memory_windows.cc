#include <malloc.h>
#include <windows.h>
// After windows.h, whose types it needs.
#include <psapi.h>

#include "port/process_memory.h"

namespace port {
namespace {

bool Counters(PROCESS_MEMORY_COUNTERS& counters) {
  return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) != 0;
}

}  // namespace

std::int64_t ResidentBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  return Counters(counters) ? static_cast<std::int64_t>(counters.WorkingSetSize) : -1;
}

std::int64_t PeakResidentBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  return Counters(counters) ? static_cast<std::int64_t>(counters.PeakWorkingSetSize) : -1;
}

// The CRT's heap on top of the process heap gives back what it can when
// asked; nothing else is needed for the working set to follow.
void ReleaseFreedMemory() { _heapmin(); }

}  // namespace port
