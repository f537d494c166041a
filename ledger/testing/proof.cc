/*
 * Runs ledger programs under the port::sim scheduler and judges the schedules that result.
 * RunUnder brackets one program run between Begin and End, while Explore repeats such runs until
 * the explorer offers no further schedule and passes each to the caller's check. An environment
 * variable can narrow either kind of test to one schedule, using the text Replay produces.
 * SlotProblem and SlotsTaken read the waits recorded in a report, and PooledLineExplained uses the
 * slots from SlotsTaken to decide whether a printed balance is possible.
 */
#include "ledger/testing/proof.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#if defined(LEDGER_TEST_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace ledger::test {
namespace {

// A replay that names no schedule is the tester's mistake: say so and stop,
// rather than run every schedule or none.
[[noreturn]] void BadReplay(const char* name, const char* text, const char* what) {
  std::fprintf(stderr, "%s=%s is not %s\n", name, text, what);
  std::abort();
}

}  // namespace

// The mode depends on the seed's parity, so a run of consecutive seeds alternates between the two:
// seeds 10 to 13 give two schedules of each.
port::sim::Schedule SeededSchedule(std::uint64_t seed) {
  return port::sim::Seeded(seed % 2 == 0 ? port::sim::Mode::pct : port::sim::Mode::random, seed);
}

std::vector<std::uint64_t> Seeds(std::uint64_t first, std::uint64_t count) {
  if (const char* only = std::getenv("LEDGER_SIM_SEED")) {
    std::uint64_t seed = 0;
    const char* end = only + std::strlen(only);
    const auto [ptr, ec] = std::from_chars(only, end, seed);
    // The whole text must be the number: "12x" leaves ptr short of end, "-1" and an empty setting
    // do not parse, and 2^64 is out of range.
    if (ec != std::errc{} || ptr != end || ptr == only) {
      BadReplay("LEDGER_SIM_SEED", only, "a seed (a number below 2^64)");
    }
    return {seed};
  }
  std::vector<std::uint64_t> seeds;
  for (std::uint64_t i = 0; i < count; ++i) {
    seeds.push_back(first + i);
  }
  return seeds;
}

SimRun RunUnder(const port::sim::Schedule& schedule, Program program, const std::string& input,
                const std::vector<port::test::Fault>& faults) {
  // Built before the schedule begins and asked for its count only after End, so the script object
  // spans the whole run.
  const port::test::FaultScript script(faults);
  port::sim::Begin(schedule);
  SimRun run;
  run.result = RunProgram(program, input);
  run.report = port::sim::End();
  run.injected = script.Injected();
  return run;
}

SimRun RunAbandoning(const port::sim::Schedule& schedule, Program program, const std::string& input,
                     const std::vector<port::test::Fault>& faults) {
#if defined(LEDGER_TEST_ASAN)
  // LeakSanitizer ignores what this thread allocates while this object lives, which is until
  // RunUnder has returned.
  __lsan::ScopedDisabler abandoned;
#endif
  return RunUnder(schedule, program, input, faults);
}

std::string Replay(const port::sim::Schedule& schedule) {
  if (schedule.mode == port::sim::Mode::explore) {
    return "LEDGER_SIM_PATH=" + port::sim::PathText(schedule.path);
  }
  // Only the number belongs in the variable; the description in parentheses is for the reader, and
  // Seeds would refuse it as trailing text.
  return "LEDGER_SIM_SEED=" + std::to_string(schedule.seed) + " (" + port::sim::Describe(schedule) +
         ")";
}

std::string Replay(const port::sim::Report& explored) {
  return "LEDGER_SIM_PATH=" + port::sim::PathText(port::sim::PathOf(explored));
}

std::int64_t Explore(bool mainReadsGuarded, Program program, const std::string& input,
                     const std::function<void(const SimRun&)>& check) {
  if (const char* only = std::getenv("LEDGER_SIM_PATH")) {
    const std::optional<port::sim::Schedule> replay = port::sim::ReplayOf(only);
    if (!replay) {
      BadReplay("LEDGER_SIM_PATH", only, "a path such as 0.1.1.0");
    }
    check(RunUnder(*replay, program, input));
    return 1;
  }
  port::sim::BeginExploring(mainReadsGuarded);
  // Each successful call starts a schedule that End must close before the next call. No fault
  // script is set up here, so `injected` stays 0.
  while (port::sim::BeginNextExplored()) {
    SimRun run;
    run.result = RunProgram(program, input);
    run.report = port::sim::End();
    check(run);
  }
  const port::sim::Exploration counts = port::sim::Explored();
  if (std::getenv("LEDGER_SIM_VERBOSE") != nullptr) {
    std::printf("[proof] %lld runs, %lld redundant\n", static_cast<long long>(counts.runs),
                static_cast<long long>(counts.redundant));
  }
  // Redundant runs are passed to check as well, but not counted: 10 runs with 3 redundant return
  // 7.
  return counts.runs - counts.redundant;
}

std::string SlotProblem(const port::sim::Report& report, std::size_t transactions,
                        std::size_t slots) {
  if (report.maxAlive > static_cast<std::int64_t>(slots)) {
    return std::to_string(report.maxAlive) + " workers alive at once";
  }
  std::vector<std::int64_t> inSlot(slots, 0);  // the worker last started in each slot
  // Transaction k is preceded by wait k - slots, and the extra pass at k == transactions looks at
  // the wait after the last one. With 3 slots and 5 transactions, k = 3, 4 and 5 look at waits 0,
  // 1 and 2; only wait 2 may be absent.
  for (std::size_t k = 0; k <= transactions; ++k) {
    const std::string before = "the wait before transaction " + std::to_string(k + 1);
    if (k < transactions && k >= report.created.size()) {
      return "no creation for transaction " + std::to_string(k + 1);
    }
    // The first transactions fill the slots in order without waiting.
    if (k < slots) {
      if (k < transactions) {
        inSlot[k] = report.created[k];
      }
      continue;
    }
    if (k - slots >= report.waitAnys.size()) {
      if (k < transactions) {
        return "no wait before transaction " + std::to_string(k + 1);
      }
      break;
    }
    const port::sim::WaitAnyCall& call = report.waitAnys[k - slots];
    if (call.ids != inSlot) {
      return before + " is not over the workers last started in each slot";
    }
    // For the wait after the last transaction only the set of workers is checked, since no
    // creation follows to use its result.
    if (k == transactions) {
      break;
    }
    if (call.result < 0 || !call.ended[static_cast<std::size_t>(call.result)]) {
      return before + " gave " + std::to_string(call.result) + ", no ended slot";
    }
    const auto slot = static_cast<std::size_t>(call.result);
    for (std::size_t s = 0; s < slot; ++s) {
      if (call.ended[s]) {
        return before + " gave slot " + std::to_string(slot) + " while slot " + std::to_string(s) +
               " had ended";
      }
    }
    // Recorded only after the checks, because the wait must have been over the slot's previous
    // worker. The bound on created was tested at the top of the loop.
    inSlot[slot] = report.created[k];
  }
  return "";
}

std::vector<std::size_t> SlotsTaken(const port::sim::Report& report, std::size_t n,
                                    std::size_t slots) {
  std::vector<std::size_t> slotOf;
  for (std::size_t k = 0; k < n; ++k) {
    if (k < slots) {
      slotOf.push_back(k);
      continue;
    }
    // An empty result tells the caller that the slots are unknown, rather than giving a partial
    // list.
    if (report.waitAnys.size() <= k - slots || report.waitAnys[k - slots].result < 0) {
      return {};
    }
    slotOf.push_back(static_cast<std::size_t>(report.waitAnys[k - slots].result));
  }
  return slotOf;
}

bool PooledLineExplained(const std::vector<std::int32_t>& vals,
                         const std::vector<std::size_t>& slotOf, std::size_t k,
                         std::int64_t balance, std::size_t slots) {
  // The amount last started in each other slot: its worker may not have
  // written yet. Every earlier one in a slot ended before the slot was
  // taken again.
  std::vector<std::int32_t> mayMiss;
  // Example: amounts 10, 20, 30, 40 in slots 0, 1, 2, 1, at k = 3. Slot 1 is skipped, so 10 and 30
  // may be missing; the full sum is 10060, and a balance of 10030 is explained by the missing 30.
  // slotOf must reach index k once k >= slots, and cover the k earlier transactions before that.
  for (std::size_t s = 0; s < slots; ++s) {
    if (k >= slots && s == slotOf[k]) {
      continue;  // its worker has ended: the wait showed it
    }
    // Walks from k - 1 down to 0 without wrapping the unsigned index, and stops at the latest
    // amount in the slot.
    for (std::size_t i = k; i-- > 0;) {
      if (slotOf[i] == s) {
        mayMiss.push_back(vals[i]);
        break;
      }
    }
  }
  // The first argument is the total that the balance lacks. With three slots, mayMiss holds two
  // amounts at most.
  return SumOfAtMostTwo(10000 + Sum(vals, k) - balance, mayMiss);
}

}  // namespace ledger::test
