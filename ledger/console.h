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
  // The name every message of the run starts with: set once, by the
  // program's logic (or a tool's main) as its run begins.
  std::string_view program;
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

// The reports of ledger/messages.h, kept in con.message.

// The problem of the last read of con.in: as ReportBadInput for a bad token
// or the end of the input; a failed read, or a read refused because output
// failed, as ReportStreamFailure, since it is the system's, not the input's.
void ReportInputProblem(Console& con, Subject subject, ReadStatus status,
                        std::string_view expected);

// "cannot write standard output: <reason>" when output failed, otherwise
// "cannot read standard input: <reason>".
inline void ReportStreamFailure(Console& con) {
  ReportStreamFailure(con.message, con.program, con.out.error, con.in.error);
}

inline void ReportAccountNumber(Console& con, Subject subject, std::string_view lead,
                                std::int32_t number, Place at, std::string_view problem,
                                std::int32_t count) {
  ReportAccountNumber(con.message, con.program, subject, lead, number, at, problem, count);
}

inline void ReportFileProblem(Console& con, std::string_view problem, std::string_view path,
                              int error) {
  ReportFileProblem(con.message, con.program, problem, path, error);
}

inline void ReportFileRefused(Console& con, std::string_view problem, std::string_view path,
                              std::string_view reason) {
  ReportFileRefused(con.message, con.program, problem, path, reason);
}

inline void ReportProblem(Console& con, Subject subject, std::string_view problem) {
  ReportProblem(con.message, con.program, subject, problem);
}

// Ends a run: flushes standard output, then writes the run's message, if
// any, to standard error, so that it follows every line written. A failed
// write to standard output is reported now if nothing was before. Returns
// the run's exit status: status, or kSystemFailed when output failed.
int Finish(Console& con, int status);

}  // namespace ledger

#endif  // LEDGER_CONSOLE_H_
