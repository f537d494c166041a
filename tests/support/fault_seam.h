// Fault injection for tests: makes the thread layer fail exactly the
// operations listed, by kind and index (counted from the call, as
// port::SetFaultHook counts them).
#ifndef TESTS_SUPPORT_FAULT_SEAM_H_
#define TESTS_SUPPORT_FAULT_SEAM_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "port/thread.h"

namespace ledger::testing {

void FailAt(std::vector<std::pair<port::Op, std::uint64_t>> faults);
void NoFaults();

// How many faults were injected since the process began.
std::int64_t FaultsInjected();

}  // namespace ledger::testing

#endif  // TESTS_SUPPORT_FAULT_SEAM_H_
