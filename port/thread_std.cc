// The thread layer on real std::thread workers.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <new>
#include <system_error>
#include <thread>

#include "port/retry.h"
#include "port/thread.h"

namespace port {
namespace {

// One condition for every worker's end: only the main thread waits, and a
// wait for any of a set needs to wake on whichever ends first.
// Never destroyed: after a failed wait a program may return while workers
// still run, and they must not end on a mutex that static destruction took.
std::mutex& endMu = *new std::mutex;
std::condition_variable& endCv = *new std::condition_variable;

std::atomic<FaultHook> faultHook{nullptr};
std::atomic<std::uint64_t> opCount[3];

bool Injected(Op op) {
  const FaultHook hook = faultHook.load(std::memory_order_acquire);
  const std::uint64_t index = opCount[static_cast<int>(op)].fetch_add(1, std::memory_order_relaxed);
  return hook != nullptr && hook(op, index);
}

}  // namespace

// The worker is held at a gate: a mutex that the main thread locks before
// the worker exists and unlocks to release it (or to let a worker that is
// never released end without running). Unlocking a mutex that nobody waits
// for costs no system call; std::binary_semaphore's release (libstdc++)
// makes one every time, some 2 of the 45 microseconds a relayed transaction
// takes here.
struct Thread {
  WorkerProc proc = nullptr;
  WorkerArg arg = 0;
  std::mutex gate;
  bool run = false;     // written before the gate opens, read after it
  bool ended = false;   // guarded by endMu
  bool joined = false;  // main thread only
  std::thread thread;
};

namespace {

void Body(Thread* th) {
  th->gate.lock();
  th->gate.unlock();
  if (th->run) {
    th->proc(th->arg);
  }
  {
    const std::lock_guard<std::mutex> hold(endMu);
    th->ended = true;
  }
  endCv.notify_all();
}

bool HasNull(std::span<const ThreadHandle> hs) {
  for (const ThreadHandle h : hs) {
    if (h == nullptr) {
      return true;
    }
  }
  return false;
}

}  // namespace

ThreadHandle CreateSuspended(WorkerProc proc, WorkerArg arg) {
  if (Injected(Op::create) || proc == nullptr) {
    return nullptr;
  }
  auto* th = new (std::nothrow) Thread;
  if (th == nullptr) {
    return nullptr;
  }
  th->proc = proc;
  th->arg = arg;
  th->gate.lock();
  const bool started = RetryTransient([th] {
    try {
      if (Injected(Op::start)) {
        // As the platform refuses a start for a moment, so that the test
        // seam goes through the same reading of the refusal.
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      th->thread = std::thread(Body, th);
      return Attempt::done;
    } catch (const std::system_error& e) {
      return e.code() == std::errc::resource_unavailable_try_again ? Attempt::transient
                                                                   : Attempt::failed;
    } catch (...) {
      return Attempt::failed;  // std::bad_alloc
    }
  });
  if (!started) {
    th->gate.unlock();
    delete th;
    return nullptr;
  }
  return th;
}

void Resume(ThreadHandle h) {
  if (h == nullptr || h->run) {
    return;
  }
  h->run = true;
  h->gate.unlock();
}

bool WaitOne(ThreadHandle h) {
  if (Injected(Op::wait) || h == nullptr) {
    return false;
  }
  // The join is the wait: waiting on the condition first and joining in
  // CloseThread would put the caller to sleep twice per worker.
  if (!h->joined) {
    h->thread.join();
    h->joined = true;
  }
  return true;
}

std::int64_t WaitAny(std::span<const ThreadHandle> hs) {
  if (Injected(Op::wait) || hs.empty() || HasNull(hs)) {
    return kWaitFailed;
  }
  std::int64_t found = kWaitFailed;
  std::unique_lock<std::mutex> hold(endMu);
  endCv.wait(hold, [&] {
    for (std::size_t i = 0; i < hs.size(); ++i) {
      if (hs[i]->ended) {
        found = static_cast<std::int64_t>(i);
        return true;
      }
    }
    return false;
  });
  return found;
}

bool WaitAll(std::span<const ThreadHandle> hs) {
  if (Injected(Op::wait) || HasNull(hs)) {
    return false;
  }
  std::unique_lock<std::mutex> hold(endMu);
  endCv.wait(hold, [&] {
    for (const ThreadHandle h : hs) {
      if (!h->ended) {
        return false;
      }
    }
    return true;
  });
  return true;
}

void CloseThread(ThreadHandle h) {
  if (h == nullptr) {
    return;
  }
  if (!h->run) {
    h->gate.unlock();  // never released: let it end without running
  }
  if (!h->joined) {
    h->thread.join();
  }
  delete h;
}

void SleepMs(std::int32_t ms) {
  // sleep_for wakes up to a timer slack late (about 0.1 ms here, more on
  // some systems) and may wake early on others: sleep to just short of the
  // deadline, then yield until it has passed. The hold then ends within a
  // few microseconds of its 10 ms, and a chain of them adds up to no more.
  constexpr auto kSlack = std::chrono::microseconds(200);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (auto now = std::chrono::steady_clock::now(); now < until;
       now = std::chrono::steady_clock::now()) {
    if (until - now > kSlack) {
      std::this_thread::sleep_for(until - now - kSlack);
    } else {
      std::this_thread::yield();
    }
  }
}

Lock::Lock() = default;
Lock::~Lock() = default;
// A free lock costs the one atomic exchange that lock() would make; only a
// held one pays for the try before the wait.
bool Lock::Enter() NO_THREAD_SAFETY_ANALYSIS {
  if (mu_.try_lock()) {
    return false;
  }
  mu_.lock();
  return true;
}
void Lock::Leave() NO_THREAD_SAFETY_ANALYSIS { mu_.unlock(); }

void SetFaultHook(FaultHook hook) {
  for (auto& count : opCount) {
    count.store(0, std::memory_order_relaxed);
  }
  faultHook.store(hook, std::memory_order_release);
}

}  // namespace port
