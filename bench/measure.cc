// Runs a command and reports its wall time and its own peak memory:
//   measure REPORT COMMAND [ARGS...]
// writes "<seconds> <peak resident KiB> <exit status>" to the file REPORT.
// The command inherits stdin, stdout and stderr. A separate small process,
// because a child forked from the runner would count the runner's memory
// in its peak.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: measure REPORT COMMAND [ARGS...]\n", stderr);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("measure: fork");
    return 2;
  }
  if (pid == 0) {
    execv(argv[2], argv + 2);
    std::perror("measure: exec");
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    std::perror("measure: wait4");
    return 2;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr ||
      std::fprintf(report, "%.9f %ld %d\n", took.count(), usage.ru_maxrss, code) < 0 ||
      std::fclose(report) != 0) {
    std::perror("measure: report");
    return 2;
  }
  return 0;
}
