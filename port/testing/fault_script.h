// The one fault script of the tests and test-only programs: it fails the
// chosen creations and waits of the thread layer (port/thread.h) and the
// chosen reads and writes of the standard streams (port/streams.h), counts
// every one of them, and can run a test's action just before a chosen one,
// for example to hold that thread at a Gate or to look at what had been
// written by then. Test-only (port_testing).
//
// Example:
//   port::test::FaultScript script({{port::test::Call::create, 2}});
//   ...run the code: its third creation fails...
//   EXPECT_EQ(script.Count(port::test::Call::create), 3);
//
// One script at a time: it holds both seams' hooks while it lives (a
// second one aborts) and removes them when it goes; no operation may be
// under way then. Its counts start at 0 with it. Any thread may make the
// operations, and any thread may read the counts meanwhile.
#ifndef PORT_TESTING_FAULT_SCRIPT_H_
#define PORT_TESTING_FAULT_SCRIPT_H_

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "port/streams.h"

namespace port::test {

// What the seams see: a CreateSuspended; a WaitOne, WaitAny or WaitAll; a
// system call that reads standard input; one that writes standard output;
// a try at starting a created worker's system thread (the real thread
// layer's only), which a fault makes fail as temporary so that it is tried
// again. Writes to standard error are neither counted nor failed.
enum class Call { create, wait, read, write, start };

// The index that stands for every call of its kind.
inline constexpr std::uint64_t kEvery = UINT64_MAX;

struct Fault {
  Call call;
  std::uint64_t index;  // the call that fails, from 0 as the script counts them, or kEvery
  // Reads and writes only: how the call fails (by default with EIO); an
  // error 0 with a limit lets it move fewer bytes instead.
  StreamFault stream{EIO};
};

class FaultScript {
 public:
  explicit FaultScript(std::vector<Fault> faults = {});
  ~FaultScript();
  FaultScript(const FaultScript&) = delete;
  FaultScript& operator=(const FaultScript&) = delete;

  void Add(const Fault& fault);

  // Runs action on the thread that makes the index-th call of the kind (or
  // every one, with kEvery), after counting it and before making it,
  // outside the script's lock, so that the action may block.
  void Before(Call call, std::uint64_t index, std::function<void()> action);

  // The calls of the kind seen so far.
  std::int64_t Count(Call call) const;
  // Blocks until at least n calls of the kind were seen. False after a
  // minute without them: that bounds a hang, it times nothing.
  bool AwaitCount(Call call, std::int64_t n) const;
  // The faults the script made.
  std::int64_t Injected() const;

 private:
  friend struct SeamHooks;  // the hooks that the seams call

  // Counts a call and says whether it fails, and how.
  std::optional<StreamFault> Next(Call call);

  struct Action {
    Call call;
    std::uint64_t index;
    std::function<void()> run;
  };

  mutable std::mutex mu_;
  mutable std::condition_variable seen_;
  std::vector<Fault> faults_;
  std::vector<Action> actions_;
  std::int64_t counts_[5] = {};
  std::int64_t injected_ = 0;
};

// The faults that a list such as "create:2,wait:0,read:1,write:3,start:0" names:
// the kinds by Call's names, each with the index of the call that fails,
// separated by commas (the empty text names none). Reads and writes fail
// with EIO. nullopt unless the whole text is such a list.
std::optional<std::vector<Fault>> ParseFaults(std::string_view text);

}  // namespace port::test

#endif  // PORT_TESTING_FAULT_SCRIPT_H_
