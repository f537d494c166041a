/*
 * Connects a Console to the process's own streams through small callbacks, and ends a run.
 * Problems met on the way are only stored in the console's message; Finish sends it out.
 */
#include "ledger/console.h"

#include "port/streams.h"

namespace ledger {
namespace {

port::IoResult ReadStdin(void*, char* buf, std::size_t cap) { return port::ReadStdin(buf, cap); }

int WriteStream(void* ctx, const char* data, std::size_t n) {
  return port::WriteAll(*static_cast<const port::Stream*>(ctx), data, n).error;
}

// Each output's ctx keeps the address of one of these, so they must outlive every bound console.
port::Stream stdoutStream = port::Stream::out;
port::Stream stderrStream = port::Stream::err;

}  // namespace

void BindStdStreams(Console& con) {
  con.in.read = ReadStdin;
  // This points into con itself: a copy made after binding would still flush the original's
  // output.
  con.in.flushFirst = &con.out;
  con.out.write = WriteStream;
  con.out.ctx = &stdoutStream;
  con.err.write = WriteStream;
  con.err.ctx = &stderrStream;
}

void ReportInputProblem(Console& con, Subject subject, ReadStatus status,
                        std::string_view expected) {
  if (status == ReadStatus::failed) {
    ReportStreamFailure(con);
  } else {
    ReportBadInput(con.message, con.program, con.in, subject, status, expected);
  }
}

int Finish(Console& con, int status) {
  // Buffered lines may meet their first write error here, so the flush comes before the check.
  Flush(con.out);
  if (OutputFailed(con)) {
    ReportStreamFailure(con);
    status = WithSystemFailure(status);
  }
  if (con.message.len != 0) {
    // Nothing is left to tell if even this fails: the status says it.
    con.err.write(con.err.ctx, con.message.text, con.message.len);
  }
  return status;
}

}  // namespace ledger
