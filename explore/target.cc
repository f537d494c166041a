/*
 * Keeps one constant table of the four explorable programs; both lookups hand out views into it,
 * never copies, so their results stay valid until static storage ends.
 */
#include "explore/target.h"

#include <array>

#include "branch_ledger/branch_ledger.h"
#include "direct_ledger/direct_ledger.h"
#include "pooled_ledger/pooled_ledger.h"
#include "relay_ledger/relay_ledger.h"

namespace explore {
namespace {

// The limits come from searches measured on a release build (bench/):
// MEASURED LATER
const std::array<Target, 4> kTargets = {{
    {&direct::kProgram, Reading::amountsInRange, false, {1000000, kNoLimit}},
    {&relay::kProgram, Reading::amountsInRange, false, {20000, kNoLimit}},
    {&pooled::kProgram, Reading::amounts, true, {14, kNoLimit}},
    {&branch::kProgram, Reading::accounts, false, {14, 1000}},
}};

}  // namespace

std::span<const Target> Targets() { return kTargets; }

const Target* FindTarget(std::string_view name) {
  // Binding by reference matters: the address returned is the table entry's own, where a by-value
  // copy would dangle.
  for (const Target& t : kTargets) {
    if (t.program->name == name) {
      return &t;
    }
  }
  return nullptr;
}

}  // namespace explore
