/*
 * Lends the console a recording reader for the length of one program's scan, so that the bytes the
 * scan pulls from the stream also land in the result, then gives the console its own reader back.
 */
#include "explore/input_scan.h"

namespace explore {
namespace {

struct Recorder {
  ledger::ReadFn read;
  void* ctx;
  std::string* bytes;
};

port::IoResult RecordingRead(void* ctx, char* buf, std::size_t cap) {
  const auto* r = static_cast<const Recorder*>(ctx);
  const port::IoResult got = r->read(r->ctx, buf, cap);
  r->bytes->append(buf, got.bytes);
  return got;
}

}  // namespace

ScannedInput ScanInput(ledger::Console& con, const ledger::Program& program,
                       const ledger::InputLimits& limits) {
  ScannedInput scanned;
  const ledger::ReadFn read = con.in.read;
  void* const ctx = con.in.ctx;
  Recorder recorder{read, ctx, &scanned.bytes};
  con.in.read = RecordingRead;
  con.in.ctx = &recorder;
  program.scan(con, limits, scanned);
  // The recorder lives in this call's frame, so the console must not point at it after the return.
  con.in.read = read;
  con.in.ctx = ctx;
  con.message.len = 0;  // what a scan reported: each run reports it again
  return scanned;
}

}  // namespace explore
