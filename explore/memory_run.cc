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

RunOutput RunOnMemory(int (*program)(ledger::Console&), std::string_view input) {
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
  streams.output.status = program(*con);
  return std::move(streams.output);
}

}  // namespace explore
