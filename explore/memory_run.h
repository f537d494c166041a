// One run of a program's logic on a console in memory: the input is a
// string, stdout and stderr are collected. The explorer runs a program this
// way once per schedule; nothing here knows about schedules.
#ifndef EXPLORE_MEMORY_RUN_H_
#define EXPLORE_MEMORY_RUN_H_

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

// Runs program on a fresh console whose reads hand out input (as a file
// would, a buffer's worth at a time) and whose writes never fail.
RunOutput RunOnMemory(int (*program)(ledger::Console&), std::string_view input);

}  // namespace explore

#endif  // EXPLORE_MEMORY_RUN_H_
