// ThreadCarrier: a real thread per strand, handed the turn by a semaphore.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "port/sim/carrier.h"

namespace port::sim::internal {
namespace {

// The turn to run, handed to one thread: a binary semaphore of its own. On
// Linux std::binary_semaphore waits on a futex and hands over fastest; where
// libstdc++ has no futex its waits can miss a release (seen under MinGW-w64
// with GCC 12), so there it is a flag under a mutex.
#if defined(__linux__)
class Turn {
 public:
  void Give() { given_.release(); }
  void Take() { given_.acquire(); }

 private:
  std::binary_semaphore given_{0};
};
#else
class Turn {
 public:
  void Give() {
    {
      const std::lock_guard<std::mutex> hold(mu_);
      given_ = true;
    }
    cv_.notify_one();
  }
  void Take() {
    std::unique_lock<std::mutex> hold(mu_);
    cv_.wait(hold, [this] { return given_; });
    given_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool given_ = false;
};
#endif

// A pool thread's strand: it runs one body after another, since starting a
// thread per worker would cost more than whole runs of a small case.
struct PoolStrand final : Strand {
  Turn turn;
  // Under the carrier's mutex:
  void (*body)(void*) = nullptr;
  void* arg = nullptr;
  bool assigned = false;
  bool dropped = false;
  bool done = false;
  std::condition_variable changed;
};

class Threads final : public Carrier {
 public:
  Strand* Main() override { return &main_; }

  Strand* Launch(void (*body)(void*), void* arg) override {
    std::unique_lock<std::mutex> hold(mu_);
    PoolStrand* s = nullptr;
    if (idle_.empty()) {
      try {
        auto made = std::make_unique<PoolStrand>();
        std::thread(&Threads::Loop, this, made.get()).detach();
        s = made.release();  // lives as long as the process, as its thread does
      } catch (...) {
        return nullptr;
      }
    } else {
      s = idle_.back();
      idle_.pop_back();
    }
    s->body = body;
    s->arg = arg;
    s->dropped = false;
    s->done = false;
    s->assigned = true;
    s->changed.notify_all();
    return s;
  }

  void Switch(Strand* from, Strand* to) override {
    Of(to)->turn.Give();
    Of(from)->turn.Take();
  }

  void Finish(Strand* /*self*/, Strand* to) override { Of(to)->turn.Give(); }

  void Drop(Strand* dropped) override {
    PoolStrand* const s = Of(dropped);
    {
      const std::lock_guard<std::mutex> hold(mu_);
      s->dropped = true;
    }
    s->turn.Give();
  }

  void Join(Strand* joined) override {
    PoolStrand* const s = Of(joined);
    std::unique_lock<std::mutex> hold(mu_);
    s->changed.wait(hold, [s] { return s->done; });
    s->assigned = false;
    idle_.push_back(s);
  }

 private:
  static PoolStrand* Of(Strand* s) { return static_cast<PoolStrand*>(s); }

  void Loop(PoolStrand* s) {
    std::unique_lock<std::mutex> hold(mu_);
    for (;;) {
      s->changed.wait(hold, [s] { return s->assigned && !s->done; });
      hold.unlock();
      s->turn.Take();  // handed the turn, or dropped
      hold.lock();
      const bool dropped = s->dropped;
      hold.unlock();
      if (!dropped) {
        s->body(s->arg);
      }
      hold.lock();
      s->done = true;
      s->changed.notify_all();
    }
  }

  std::mutex mu_;
  std::vector<PoolStrand*> idle_;
  PoolStrand main_;
};

}  // namespace

Carrier& ThreadCarrier() {
  // Never destroyed: pool threads wait on it until the process ends.
  static Threads* const carrier = new Threads;
  return *carrier;
}

}  // namespace port::sim::internal
