// Retrying an operation that the system refused for a moment.
//
// A thread just joined can still count against a process limit for a short
// while, so a creation refused as temporary (EAGAIN) is worth a few more
// tries before the caller is told it failed.
//
// Example:
//   const bool ok = RetryTransient([&] { return TryOnce(); });
#ifndef PORT_RETRY_H_
#define PORT_RETRY_H_

#include <chrono>
#include <thread>

namespace port {

enum class Attempt { done, transient, failed };

// How often, and how far apart, a transient failure is tried again: some
// 10 ms in all.
inline constexpr int kTransientAttempts = 10;
inline constexpr std::chrono::milliseconds kTransientPause{1};

// Calls attempt until it returns done (true) or failed (false); after a
// transient result it pauses and tries again, kTransientAttempts calls in
// all, then counts as failed.
template <class AttemptFn>
bool RetryTransient(AttemptFn attempt) {
  for (int i = 1;; ++i) {
    const Attempt result = attempt();
    if (result != Attempt::transient) {
      return result == Attempt::done;
    }
    if (i == kTransientAttempts) {
      return false;
    }
    std::this_thread::sleep_for(kTransientPause);
  }
}

}  // namespace port

#endif  // PORT_RETRY_H_
