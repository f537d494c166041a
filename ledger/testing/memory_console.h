// A console on memory, for running a program's logic inside a test.
// Test-only (ledger_testing).
#ifndef LEDGER_TESTING_MEMORY_CONSOLE_H_
#define LEDGER_TESTING_MEMORY_CONSOLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ledger/console.h"

namespace ledger::test {

// Input comes from a string, handed out at most `chunk` bytes per read so
// that tokens can be split across reads. Every write to out and every read
// is logged in `events` as "W<bytes>" and "R", in order, and every write to
// err as "E<bytes>". A read or write of out can be made to fail with an
// error code at a chosen call (counting from 0). Messages name "prog"
// until a program's run sets its own name.
class MemoryConsole {
 public:
  explicit MemoryConsole(std::string input, std::size_t chunk = kStreamBuffer);

  Console& con() { return *con_; }

  std::string input;
  std::size_t readPos = 0;
  std::size_t chunk;
  std::string out;
  std::string err;
  std::string events;

  std::int64_t failRead = -1;  // the read call that fails, or -1
  int readError = 0;
  std::int64_t failWrite = -1;  // the write call to out that fails, or -1
  int writeError = 0;
  std::int64_t reads = 0;
  std::int64_t writes = 0;

 private:
  std::unique_ptr<Console> con_;
};

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// A program's name as the name of a GoogleTest parameter: without the
// characters a test name cannot hold ("directledger").
std::string TestName(std::string_view program);

// Runs a program's logic on the input and returns what it produced.
RunResult RunProgram(int (*program)(Console&), std::string input,
                     std::size_t chunk = kStreamBuffer);

}  // namespace ledger::test

#endif  // LEDGER_TESTING_MEMORY_CONSOLE_H_
