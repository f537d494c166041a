#include <windows.h>

#include <cerrno>

#include "port/process.h"

namespace port {

// Not yet on Windows: ledger_explore says so when asked for real runs.
bool CanRunProcesses() { return false; }

std::string OwnExecutable() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return n == 0 || n == MAX_PATH ? std::string() : std::string(path, n);
}

bool IsExecutable(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

ProcessRun RunProcess(const std::string& /*path*/, std::string_view /*input*/) {
  ProcessRun run;
  run.error = ENOSYS;
  return run;
}

}  // namespace port
