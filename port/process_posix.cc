#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "port/process.h"

extern char** environ;

namespace port {
namespace {

// An unnamed file that the child reads or writes and this process reads
// back: no pipe to keep flowing both ways, so no deadlock whatever the
// sizes. Kept from the child's other descriptors by FD_CLOEXEC.
struct ScratchFile {
  std::FILE* file = std::tmpfile();
  ~ScratchFile() {
    if (file != nullptr) {
      std::fclose(file);
    }
  }
  ScratchFile() = default;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  int fd() const { return file != nullptr ? fileno(file) : -1; }
};

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ReadAll(int fd, std::string& into) {
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    return false;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return false;
    }
    if (n == 0) {
      return true;
    }
    into.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

bool CanRunProcesses() { return true; }

std::string OwnExecutable() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
    return {};
  }
  path.resize(static_cast<std::size_t>(n));
  return path;
}

bool IsExecutable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

ProcessRun RunProcess(const std::string& path, std::string_view input) {
  ProcessRun run;
  ScratchFile in;
  ScratchFile out;
  ScratchFile err;
  for (const ScratchFile* f : {&in, &out, &err}) {
    if (f->fd() < 0 || ::fcntl(f->fd(), F_SETFD, FD_CLOEXEC) != 0) {
      run.error = errno != 0 ? errno : EIO;
      return run;
    }
  }
  if (!WriteAll(in.fd(), input) || ::lseek(in.fd(), 0, SEEK_SET) != 0) {
    run.error = errno != 0 ? errno : EIO;
    return run;
  }

  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("LEDGER_TRACE=")) {
      continue;
    }
    env.push_back(*e);
  }
  env.push_back(nullptr);
  std::string name = path;
  char* const argv[] = {name.data(), nullptr};

  // The child starts as from a shell: no signal blocked, SIGPIPE at its
  // default, whatever this process set.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, in.fd(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.fd(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.fd(), STDERR_FILENO);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    run.error = spawned;
    return run;
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) {
      run.error = errno;
      return run;
    }
  }
  if (!ReadAll(out.fd(), run.out) || !ReadAll(err.fd(), run.err)) {
    run.error = errno != 0 ? errno : EIO;
    return run;
  }
  run.ran = true;
  if (WIFEXITED(wstatus)) {
    run.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    run.signal = WTERMSIG(wstatus);
  }
  return run;
}

}  // namespace port
