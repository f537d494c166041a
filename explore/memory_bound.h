// The bound on the whole process's resident memory that --max-memory sets,
// and the check each phase makes against it as it grows: the search, the
// listing, the table and the page. A phase that finds no room stops where
// it is, and what it made so far is written with what it left out.
//
// Each phase stops at its own share of the bound, leaving the rest to the
// phases after it, which need room to show what the earlier ones found:
// the search's graph stays while the listing reads it, and the listing's
// outcomes while the table and the page are made of them.
//
// Between two reads of the process's memory a phase grows by at most what
// it allocates in a millisecond, or in one of its own steps: that, and the
// program's own few megabytes, is the margin (kMarginBytes) by which the
// peak may pass the bound.
//
// Example:
//   MemoryBound bound = BoundOf(200 << 20);
//   while (...the search goes on...) {
//     if (!Room(bound, kSearchShare)) break;  // listed, and said cut short
//   }
#ifndef EXPLORE_MEMORY_BOUND_H_
#define EXPLORE_MEMORY_BOUND_H_

#include <chrono>
#include <cstdint>

namespace explore {

// The shares of the bound at which each phase stops, in thousandths.
inline constexpr std::int64_t kSearchShare = 400;   // the graph, until listed
inline constexpr std::int64_t kListingShare = 550;  // the graph and what counts its outcomes
// The same, where no more than a screen of outcomes is kept after it.
inline constexpr std::int64_t kFewKeptListingShare = 900;
inline constexpr std::int64_t kKeptShare = 800;    // outcomes kept for a table or page
inline constexpr std::int64_t kTableShare = 950;   // their rows
inline constexpr std::int64_t kWholeShare = 1000;  // what is written as it is made

// How far the peak may pass the bound (README, the manual page).
inline constexpr std::int64_t kMarginBytes = std::int64_t{16} << 20;

struct MemoryBound {
  std::int64_t maxBytes = 0;
  // The process's memory now, in bytes (port::ResidentBytes), or -1.
  std::int64_t (*probe)() = nullptr;
  // The last reading, and when it was made: read again a millisecond on.
  std::int64_t held = 0;
  std::chrono::steady_clock::time_point read{};
  // Set by the first phase that found no room.
  bool reached = false;
};

// A bound of maxBytes on what port::ResidentBytes says.
MemoryBound BoundOf(std::int64_t maxBytes);

// Whether the process holds less than share thousandths of the bound; when
// it does not, reached is set. The memory is read again when a millisecond
// has passed since the last reading, or at once with fresh.
bool Room(MemoryBound& bound, std::int64_t share, bool fresh = false);

}  // namespace explore

#endif  // EXPLORE_MEMORY_BOUND_H_
