// The bound on the process's memory, on a probe that says what a test
// wants: where each share stops, and how often the memory is read.
#include "explore/memory_bound.h"

#include <gtest/gtest.h>

#include <thread>

namespace explore {
namespace {

std::int64_t held = 0;
int reads = 0;

std::int64_t Probe() {
  ++reads;
  return held;
}

MemoryBound Fake(std::int64_t maxBytes) {
  MemoryBound bound = BoundOf(maxBytes);
  bound.probe = Probe;
  reads = 0;
  return bound;
}

TEST(MemoryBound, EachShareStopsAtItsPartOfTheBound) {
  struct Case {
    std::int64_t held;
    std::int64_t share;
    bool room;
  };
  const std::int64_t mb = std::int64_t{1} << 20;
  for (const Case c : {Case{39 * mb, kSearchShare, true}, Case{41 * mb, kSearchShare, false},
                       Case{41 * mb, kListingShare, true}, Case{99 * mb, kWholeShare, true},
                       Case{100 * mb, kWholeShare, false}, Case{-1, kSearchShare, true}}) {
    MemoryBound bound = Fake(100 * mb);
    held = c.held;
    EXPECT_EQ(Room(bound, c.share, true), c.room) << c.held << " " << c.share;
    EXPECT_EQ(bound.reached, !c.room);
  }
}

TEST(MemoryBound, TheMemoryIsReadAgainAMillisecondOnOrWhenAsked) {
  MemoryBound bound = Fake(std::int64_t{100} << 20);
  held = 0;
  EXPECT_TRUE(Room(bound, kWholeShare));
  EXPECT_EQ(reads, 1);
  held = std::int64_t{200} << 20;
  EXPECT_FALSE(Room(bound, kWholeShare, true));
  EXPECT_EQ(reads, 2);
  held = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // at least a millisecond on
  EXPECT_TRUE(Room(bound, kWholeShare));
  EXPECT_EQ(reads, 3);
}

}  // namespace
}  // namespace explore
