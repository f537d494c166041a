// The stream seam, shared by the POSIX and Windows implementations.
#include <atomic>

#include "port/streams_internal.h"

namespace port {
namespace {

std::atomic<StreamFaultHook> faultHook{nullptr};
std::uint64_t callCount[3];     // main thread only
std::uint64_t writtenBytes[3];  // main thread only

}  // namespace

StreamFault NextCallFault(Stream s) {
  const std::uint64_t call = callCount[static_cast<int>(s)]++;
  const StreamFaultHook hook = faultHook.load(std::memory_order_acquire);
  return hook != nullptr ? hook(s, call) : StreamFault{};
}

IoResult Written(Stream s, IoResult r) {
  writtenBytes[static_cast<int>(s)] += r.bytes;
  return r;
}

std::uint64_t BytesWritten(Stream s) { return writtenBytes[static_cast<int>(s)]; }

void SetStreamFaultHook(StreamFaultHook hook) { faultHook.store(hook, std::memory_order_release); }

}  // namespace port
