#include "port/retry.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using port::Attempt;

struct RetryCase {
  const char* name;
  int transientFirst;  // transient results before the final one
  Attempt final;
  bool ok;
  int calls;
};

// A transient refusal is tried again up to the limit; a real one is not.
TEST(RetryTransient, TriesAgainOnlyAfterTransientResults) {
  const RetryCase cases[] = {
      {"done at once", 0, Attempt::done, true, 1},
      {"failed at once", 0, Attempt::failed, false, 1},
      {"transient, then done", 3, Attempt::done, true, 4},
      {"transient, then failed", 2, Attempt::failed, false, 3},
      {"done on the last try", port::kTransientAttempts - 1, Attempt::done, true,
       port::kTransientAttempts},
      {"transient for good", port::kTransientAttempts + 5, Attempt::done, false,
       port::kTransientAttempts},
  };
  for (const RetryCase& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    const bool ok = port::RetryTransient(
        [&] { return ++calls <= c.transientFirst ? Attempt::transient : c.final; });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(calls, c.calls);
  }
}

// The tries are spread over time, so that a limit about to free up can.
TEST(RetryTransient, PausesBetweenTries) {
  const auto start = std::chrono::steady_clock::now();
  port::RetryTransient([] { return Attempt::transient; });
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            (port::kTransientAttempts - 1) * port::kTransientPause);
}

}  // namespace
