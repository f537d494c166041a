/*
 * Runs the first schedule of each outcome again with the trace on and streams the events to a JSON
 * file per outcome. WriteTraces handles one outcome at a time, from opening the file to closing
 * it, and stops at the first failure, leaving the files already written in place. The trace writer
 * knows just a callback and a context pointer, so WriteTrace leaves a failed write's error in
 * TraceFile, where WriteTraces finds it after the run.
 */
#include "explore/outcome_traces.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "ledger/messages.h"
#include "ledger/trace.h"
#include "port/output_file.h"
#include "port/sim/thread_sim.h"

namespace explore {
namespace {

struct TraceFile {
  port::OutputFile file;
  int error = 0;  // of the first write that failed
};

int WriteTrace(void* ctx, const char* data, std::size_t n) {
  auto* f = static_cast<TraceFile*>(ctx);
  if (!port::WriteOutputFile(f->file, data, n)) {
    // A write can fail with errno at 0; EIO then keeps error nonzero, which is how WriteTraces
    // tells failure from success.
    f->error = errno != 0 ? errno : EIO;
    return f->error;
  }
  return 0;
}

}  // namespace

bool MakeTraceDirectory(ledger::Console& con, const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    ledger::ReportFileProblem(con, "cannot make the trace directory", dir, error.value());
    return false;
  }
  return true;
}

bool OpenWritten(ledger::Console& con, std::string_view what, const std::string& path,
                 port::OutputFile& file) {
  int error = 0;
  // A directory such as /dev/fd could make the path a standard stream.
  port::Stream standard = port::Stream::in;
  if (port::OpenOutputFile(path.c_str(), file, error, &standard)) {
    return true;
  }
  // Error 0 on a failed open means the path was refused as a standard stream, and standard then
  // says which one, as the index into kNames.
  if (error == 0) {
    static constexpr std::string_view kNames[] = {"is standard input", "is standard output",
                                                  "is standard error"};
    ledger::ReportFileRefused(con, what, path, kNames[static_cast<int>(standard)]);
  } else {
    ledger::ReportFileProblem(con, "cannot open " + std::string(what), path, error);
  }
  return false;
}

std::string TracePath(const std::string& dir, std::size_t k) {
  return dir + "/outcome-" + std::to_string(k) + ".json";
}

bool WriteTraces(ledger::Console& con, const std::string& dir, const ledger::Program& target,
                 std::string_view input, std::span<const Outcome> outcomes) {
  for (std::size_t k = 1; k <= outcomes.size(); ++k) {
    const std::string path = TracePath(dir, k);
    TraceFile trace;
    if (!OpenWritten(con, "the trace file", path, trace.file)) {
      return false;
    }
    port::sim::Schedule schedule;
    schedule.path = outcomes[k - 1].path;
    ledger::trace::Begin(WriteTrace, &trace, target.name,
                         ledger::trace::NsClock{port::sim::VirtualNs});
    RunSchedule(target, input, schedule);
    ledger::trace::End();
    port::CloseOutputFile(trace.file);
    // Looked at only after End and the close, so that a write failing as late as End still counts.
    if (trace.error != 0) {
      ledger::ReportFileProblem(con, "cannot write the trace file", path, trace.error);
      return false;
    }
  }
  return true;
}

}  // namespace explore
