#include "explore/memory_bound.h"

#include "port/process_memory.h"

namespace explore {

MemoryBound BoundOf(std::int64_t maxBytes) {
  MemoryBound bound;
  bound.maxBytes = maxBytes;
  bound.probe = port::ResidentBytes;
  return bound;
}

bool Room(MemoryBound& bound, std::int64_t share, bool fresh) {
  const auto now = std::chrono::steady_clock::now();
  if (fresh || now - bound.read >= std::chrono::milliseconds(1)) {
    bound.held = bound.probe != nullptr ? bound.probe() : -1;
    bound.read = now;
  }
  // A system that does not say leaves only the phases' own estimates.
  if (bound.held < 0 || bound.held < bound.maxBytes / 1000 * share) {
    return true;
  }
  bound.reached = true;
  return false;
}

}  // namespace explore
