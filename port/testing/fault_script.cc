/*
 * Routes the hooks of the thread and stream seams to the one active script, and reads fault lists
 * from text. A hook maps its operation to a Call and hands it to Next, which counts it, picks a
 * fault and runs the matching actions. The hooks are plain function pointers, so they find the
 * script through the global pointer. One mutex guards the faults, actions and counts.
 */
#include "port/testing/fault_script.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "port/thread.h"

namespace port::test {
namespace {

std::atomic<FaultScript*> active{nullptr};

}  // namespace

struct SeamHooks {
  // The seam's index counts from the start of the process, so it is ignored: Next counts from the
  // start of the script. Any matching fault fails a thread call, whatever its stream part says.
  static bool OnThreadCall(Op op, std::uint64_t) {
    const Call call = op == Op::create ? Call::create : op == Op::wait ? Call::wait : Call::start;
    return active.load(std::memory_order_acquire)->Next(call).has_value();
  }
  static StreamFault OnStreamCall(Stream s, std::uint64_t) {
    if (s == Stream::err) {
      return {};
    }
    return active.load(std::memory_order_acquire)
        ->Next(s == Stream::in ? Call::read : Call::write)
        .value_or(StreamFault{});
  }
};

FaultScript::FaultScript(std::vector<Fault> faults) : faults_(std::move(faults)) {
  FaultScript* none = nullptr;
  // Claims the pointer before a hook is set, because the hooks use it without a null check.
  if (!active.compare_exchange_strong(none, this, std::memory_order_acq_rel)) {
    std::fputs("FaultScript: a second script while one is active\n", stderr);
    std::abort();
  }
  SetFaultHook(SeamHooks::OnThreadCall);
  SetStreamFaultHook(SeamHooks::OnStreamCall);
}

FaultScript::~FaultScript() {
  // The hooks go first, so that none is still installed when the pointer becomes null.
  SetFaultHook(nullptr);
  SetStreamFaultHook(nullptr);
  active.store(nullptr, std::memory_order_release);
}

void FaultScript::Add(const Fault& fault) {
  const std::lock_guard<std::mutex> hold(mu_);
  faults_.push_back(fault);
}

void FaultScript::Before(Call call, std::uint64_t index, std::function<void()> action) {
  const std::lock_guard<std::mutex> hold(mu_);
  actions_.push_back({call, index, std::move(action)});
}

std::int64_t FaultScript::Count(Call call) const {
  const std::lock_guard<std::mutex> hold(mu_);
  return counts_[static_cast<int>(call)];
}

bool FaultScript::AwaitCount(Call call, std::int64_t n) const {
  std::unique_lock<std::mutex> hold(mu_);
  return seen_.wait_for(hold, std::chrono::minutes(1),
                        [&] { return counts_[static_cast<int>(call)] >= n; });
}

std::int64_t FaultScript::Injected() const {
  const std::lock_guard<std::mutex> hold(mu_);
  return injected_;
}

std::optional<StreamFault> FaultScript::Next(Call call) {
  std::optional<StreamFault> fault;
  std::vector<std::function<void()>> run;
  {
    const std::lock_guard<std::mutex> hold(mu_);
    // The count before this call is its index, so the first call of a kind has index 0.
    const auto index = static_cast<std::uint64_t>(counts_[static_cast<int>(call)]++);
    for (const Fault& f : faults_) {
      if (f.call == call && (f.index == index || f.index == kEvery)) {
        // The first matching entry wins, so a call adds at most one to injected_.
        fault = f.stream;
        ++injected_;
        break;
      }
    }
    for (const Action& a : actions_) {
      if (a.call == call && (a.index == index || a.index == kEvery)) {
        // Copied to run once the lock is dropped: an action may call Count, which takes mu_, or
        // block at a gate.
        run.push_back(a.run);
      }
    }
  }
  // Waiters wake before the actions run, so AwaitCount can return while an action still holds its
  // thread.
  seen_.notify_all();
  for (const auto& action : run) {
    action();
  }
  return fault;
}

std::optional<std::vector<Fault>> ParseFaults(std::string_view text) {
  constexpr std::string_view kNames[] = {"create", "wait", "read", "write", "start"};
  std::vector<Fault> faults;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    if (comma != std::string_view::npos && text.empty()) {
      return std::nullopt;  // a list does not end with a comma
    }
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view name = item.substr(0, colon);
    const std::string_view number = item.substr(colon + 1);
    std::size_t kind = 0;
    while (kind < std::size(kNames) && kNames[kind] != name) {
      ++kind;
    }
    // The position in kNames becomes the Call, so both must keep the same order. An unknown name
    // gives 5, which is refused below.
    Fault fault{static_cast<Call>(kind), 0};
    const auto [end, ec] =
        std::from_chars(number.data(), number.data() + number.size(), fault.index);
    // "2x" parses as 2 but stops short of the end, "-1" has a sign that an unsigned number does
    // not take, and 18446744073709551616 overflows. One less than that is accepted and equals
    // kEvery.
    if (kind == std::size(kNames) || number.empty() || ec != std::errc{} ||
        end != number.data() + number.size()) {
      return std::nullopt;
    }
    faults.push_back(fault);
  }
  return faults;
}

}  // namespace port::test
