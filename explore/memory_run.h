// One run of a program's logic on a console in memory: the input is a
// string, stdout and stderr are collected. The explorer runs a program this
// way once per schedule; nothing here knows about schedules.
#ifndef EXPLORE_MEMORY_RUN_H_
#define EXPLORE_MEMORY_RUN_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "ledger/console.h"

namespace explore {

struct RunOutput {
  int status = 0;
  std::string out;
  std::string err;
  bool operator==(const RunOutput&) const = default;
};

// What the run in progress has written to stdout, for a watcher who asks
// now and then what is new: the lines written out, and those still in the
// console's buffer, since they are as good as written.
struct WrittenWatch {
  const std::string* out = nullptr;
  const ledger::Output* pending = nullptr;
  std::size_t told = 0;  // bytes already handed out
  std::string rest;      // once the run is over: what it wrote last, untold
};

// Appends to into what was written since the last call; ctx is a
// WrittenWatch. After a run, what it wrote last, once.
void TakeWritten(void* ctx, std::string& into);

// Runs program on a fresh console whose reads hand out input (as a file
// would, a buffer's worth at a time) and whose writes never fail. With a
// watch, it is bound to the run while the run lasts.
RunOutput RunOnMemory(int (*program)(ledger::Console&), std::string_view input,
                      WrittenWatch* watch = nullptr);

}  // namespace explore

#endif  // EXPLORE_MEMORY_RUN_H_
