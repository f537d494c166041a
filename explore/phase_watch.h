// What a long phase of ledger_explore is handed: the bound on memory it
// checks as it grows (memory_bound.h), and a line of progress it tells how
// far it is (progress_line.h). Both optional.
#ifndef EXPLORE_PHASE_WATCH_H_
#define EXPLORE_PHASE_WATCH_H_

#include <cstdint>
#include <string_view>

#include "explore/memory_bound.h"

namespace explore {

struct PhaseWatch {
  MemoryBound* bound = nullptr;
  // "making the table", with done of `of` things made.
  void (*progress)(void* ctx, std::string_view phase, std::uint64_t done,
                   std::uint64_t of) = nullptr;
  void* ctx = nullptr;
};

// Tells w's progress, and whether the process has room below share of the
// bound (true without a bound).
inline bool Going(const PhaseWatch* w, std::int64_t share, std::string_view phase,
                  std::uint64_t done, std::uint64_t of) {
  if (w == nullptr) {
    return true;
  }
  if (w->progress != nullptr) {
    w->progress(w->ctx, phase, done, of);
  }
  return w->bound == nullptr || Room(*w->bound, share);
}

}  // namespace explore

#endif  // EXPLORE_PHASE_WATCH_H_
