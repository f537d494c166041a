/*
 * Runs a program's logic on a console whose callbacks share one Streams object: reads copy from
 * the input string, writes append to the collected output. During a run a watch points at that
 * output and at the console's buffer, so TakeWritten can report stdout as it grows; afterwards the
 * watch holds only the untold rest.
 */
#include "explore/memory_run.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace explore {
namespace {

struct Streams {
  std::string_view input;
  std::size_t readPos = 0;
  RunOutput output;
};

port::IoResult ReadInput(void* ctx, char* buf, std::size_t cap) {
  auto* s = static_cast<Streams*>(ctx);
  // Once the input is used up n is 0 with no error, as at the end of a file.
  const std::size_t n = std::min(cap, s->input.size() - s->readPos);
  std::memcpy(buf, s->input.data() + s->readPos, n);
  s->readPos += n;
  return {n, 0};
}

int WriteOut(void* ctx, const char* data, std::size_t n) {
  static_cast<Streams*>(ctx)->output.out.append(data, n);
  return 0;
}

int WriteErr(void* ctx, const char* data, std::size_t n) {
  static_cast<Streams*>(ctx)->output.err.append(data, n);
  return 0;
}

}  // namespace

void TakeWritten(void* ctx, std::string& into) {
  auto* const w = static_cast<WrittenWatch*>(ctx);
  if (w->out == nullptr) {
    into += w->rest;
    w->rest.clear();
    return;
  }
  const std::string& out = *w->out;
  if (w->told < out.size()) {
    into.append(out, w->told);
    w->told = out.size();
  }
  // told counts flushed and buffered bytes as one sequence. With told 12, 10 bytes flushed and 5
  // buffered, pendingFrom is 2 and the last 3 are appended.
  const std::size_t pendingFrom = w->told - out.size();
  if (pendingFrom < w->pending->len) {
    into.append(w->pending->buf + pendingFrom, w->pending->len - pendingFrom);
    w->told = out.size() + w->pending->len;
  }
}

RunOutput RunOnMemory(int (*program)(ledger::Console&), std::string_view input,
                      WrittenWatch* watch) {
  Streams streams;
  streams.input = input;
  // Over 1 MB, so on the heap; its buffers need no clearing.
  const auto con = std::make_unique_for_overwrite<ledger::Console>();
  con->in.read = ReadInput;
  con->in.ctx = &streams;
  con->in.flushFirst = &con->out;
  con->out.write = WriteOut;
  con->out.ctx = &streams;
  con->err.write = WriteErr;
  con->err.ctx = &streams;
  if (watch != nullptr) {
    *watch = {&streams.output.out, &con->out, 0, {}};
  }
  streams.output.status = program(*con);
  if (watch != nullptr) {
    // What is left untold outlives the run, for the watcher's last call.
    std::string rest;
    TakeWritten(watch, rest);
    *watch = {};
    watch->rest = std::move(rest);
  }
  return std::move(streams.output);
}

}  // namespace explore
