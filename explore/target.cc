#include "explore/target.h"

#include <array>

#include "branch_ledger/branch_ledger.h"
#include "direct_ledger/direct_ledger.h"
#include "pooled_ledger/pooled_ledger.h"
#include "relay_ledger/relay_ledger.h"

namespace explore {
namespace {

// The limits come from exploration counts and times measured on a release
// build (the scheduler runs one thread at a time, so cores do not matter):
//   pooled_ledger, n transactions: schedules (runs, repeats included), time
//     4: 1482 (3776), 0.9 s;  5: 34404 (84392), 27 s;  6: 757980 (1844984), 9 min
//   branch_ledger, all on one account (the most schedules; two accounts,
//   or one each, take far fewer): 6: 6840 (25593), 7 s;  7: 197160 (674793),
//   3.5 min; and about 0.5 us per account of the table in every run, so
//   1000 accounts add some 13 s to 6 transactions
//   one run of relay_ledger (its only schedule): 300 transactions 0.1 s,
//   600 0.7 s, 1000 2.9 s, 3000 73 s; pooled_ledger 1000: 8 s a run
// direct_ledger starts no thread: a million transactions take 0.3 s and
// 90 MB, the outputs being kept to the end.
constexpr std::int64_t kRunLength = 500;

const std::array<Target, 4> kTargets = {{
    {&direct::kProgram, Reading::amountsInRange, false, {kNoLimit, kNoLimit}, {1000000, kNoLimit}},
    {&relay::kProgram,
     Reading::amountsInRange,
     false,
     {kNoLimit, kNoLimit},
     {kRunLength, kNoLimit}},
    {&pooled::kProgram, Reading::amounts, true, {5, kNoLimit}, {kRunLength, kNoLimit}},
    {&branch::kProgram, Reading::accounts, false, {6, 1000}, {kRunLength, kNoLimit}},
}};

}  // namespace

std::span<const Target> Targets() { return kTargets; }

const Target* FindTarget(std::string_view name) {
  for (const Target& t : kTargets) {
    if (t.program->name == name) {
      return &t;
    }
  }
  return nullptr;
}

}  // namespace explore
