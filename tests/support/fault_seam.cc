#include "tests/support/fault_seam.h"

#include <algorithm>
#include <atomic>

namespace ledger::testing {
namespace {

std::vector<std::pair<port::Op, std::uint64_t>> chosenFaults;
std::atomic<std::int64_t> injected{0};

// Asked by the main thread only; the list is set before the hook.
bool FailChosen(port::Op op, std::uint64_t index) {
  const bool fail = std::find(chosenFaults.begin(), chosenFaults.end(),
                              std::make_pair(op, index)) != chosenFaults.end();
  injected += fail ? 1 : 0;
  return fail;
}

}  // namespace

void FailAt(std::vector<std::pair<port::Op, std::uint64_t>> faults) {
  chosenFaults = std::move(faults);
  port::SetFaultHook(FailChosen);
}

void NoFaults() {
  port::SetFaultHook(nullptr);
  chosenFaults.clear();
}

std::int64_t FaultsInjected() { return injected.load(); }

}  // namespace ledger::testing
