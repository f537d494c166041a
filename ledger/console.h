// A program's standard streams: input, output, and the one message of a
// run for standard error. A program's logic runs on a Console; main binds
// it to the process's streams (BindStdStreams), a test to memory.
//
// A Console is over 1 MB: keep it in static storage, never on the stack
// (a Windows main thread has 1 MB of stack in all).
//
// Output is flushed before anything that can wait: Input flushes Output
// before each read of more input, and the programs flush before waiting for
// workers. A burst of lines computed without waiting leaves in one write.
#ifndef LEDGER_CONSOLE_H_
#define LEDGER_CONSOLE_H_

#include <cstdint>
#include <string_view>

#include "ledger/input.h"
#include "ledger/messages.h"
#include "ledger/output.h"

namespace ledger {

// Where the run's message goes: written once, at the end of the run.
struct ErrorStream {
  WriteFn write = nullptr;
  void* ctx = nullptr;
};

struct Console {
  Input in;
  Output out;
  ErrorStream err;
  Message message;
};

// Binds a console to the process's standard input, output and error.
void BindStdStreams(Console& con);

// True once a write to standard output failed: from then on the program
// reads nothing more and starts no worker.
inline bool OutputFailed(const Console& con) { return con.out.error != 0; }

// True once a read of standard input or a write of standard output failed.
inline bool StreamFailed(const Console& con) { return con.in.error != 0 || OutputFailed(con); }

// Reads the next token of con.in, or returns failed without reading once
// output has failed.
inline ReadStatus ReadValue(Console& con, std::int32_t& val) {
  return OutputFailed(con) ? ReadStatus::failed : ReadInt(con.in, val);
}

// Ends a run: flushes standard output, then writes the run's message, if
// any, to standard error, so that it follows every line written. A failed
// write to standard output is reported now if nothing was before. Returns
// the run's exit status: status, or kSystemFailed when output failed.
int Finish(Console& con, std::string_view program, int status);

}  // namespace ledger

#endif  // LEDGER_CONSOLE_H_
