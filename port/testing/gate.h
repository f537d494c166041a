// Gates for ordering threads in tests without sleeping: a thread waits at a
// gate until the test opens it, and the test can wait until a given number
// of threads have arrived. Test-only (port_testing).
#ifndef PORT_TESTING_GATE_H_
#define PORT_TESTING_GATE_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace port::test {

class Gate {
 public:
  // Called by the thread being held: counts its arrival, then blocks until
  // the gate is open.
  void Pass() {
    std::unique_lock<std::mutex> hold(mu_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait(hold, [this] { return open_; });
  }

  void Open() {
    const std::lock_guard<std::mutex> hold(mu_);
    open_ = true;
    cv_.notify_all();
  }

  // Blocks until at least n threads have called Pass.
  void AwaitArrivals(std::int64_t n) {
    std::unique_lock<std::mutex> hold(mu_);
    cv_.wait(hold, [&] { return arrived_ >= n; });
  }

  std::int64_t Arrived() {
    const std::lock_guard<std::mutex> hold(mu_);
    return arrived_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::int64_t arrived_ = 0;
  bool open_ = false;
};

}  // namespace port::test

#endif  // PORT_TESTING_GATE_H_
