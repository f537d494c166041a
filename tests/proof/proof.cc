/*
 * Runs a ledger program on the simulated thread layer, under one given schedule or under each one
 * the explorer yields, and hands back output and scheduler report together. Every run is bracketed
 * the same way: the simulator begins, the program runs to its end, and ending the simulator gives
 * the report. Replay turns a schedule or report into an environment setting that Seeds or Explore
 * reads back, so a failing run can be repeated alone. The last two functions work out slots from a
 * report and judge a printed balance against them.
 */
#include "tests/proof/proof.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__)
// GCC defines a macro for AddressSanitizer, while Clang answers through __has_feature, whose call
// needs its own nested #if because other preprocessors could not parse it.
#define LEDGER_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LEDGER_LSAN 1
#endif
#endif
#if defined(LEDGER_LSAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace ledger::proof {
namespace {

std::vector<std::uint32_t> ParsePath(const char* text) {
  std::vector<std::uint32_t> path;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, '.');) {
    // Empty parts are skipped, so "0.2.1" gives {0, 2, 1} and an empty text gives an empty path.
    if (!part.empty()) {
      path.push_back(static_cast<std::uint32_t>(std::stoul(part)));
    }
  }
  return path;
}

}  // namespace

port::sim::Schedule SeededSchedule(std::uint64_t seed) {
  return port::sim::Seeded(seed % 2 == 0 ? port::sim::Mode::pct : port::sim::Mode::random, seed);
}

std::vector<std::uint64_t> Seeds(std::uint64_t first, std::uint64_t count) {
  // A seed from the environment replaces the whole range, whatever first and count are.
  if (const char* only = std::getenv("LEDGER_SIM_SEED")) {
    return {std::stoull(only)};
  }
  std::vector<std::uint64_t> seeds;
  for (std::uint64_t i = 0; i < count; ++i) {
    seeds.push_back(first + i);
  }
  return seeds;
}

SimRun RunUnder(const port::sim::Schedule& schedule, Program program, const std::string& input,
                const std::vector<port::test::Fault>& faults) {
  // Stays in scope past the run, since the number of injected faults is read from it afterwards.
  const port::test::FaultScript script(faults);
  port::sim::Begin(schedule);
  SimRun run;
  run.result = testing::Run(program, input);
  run.report = port::sim::End();
  run.injected = script.Injected();
  return run;
}

SimRun RunAbandoning(const port::sim::Schedule& schedule, Program program, const std::string& input,
                     const std::vector<port::test::Fault>& faults) {
#if defined(LEDGER_LSAN)
  // Leak checking ignores what this thread allocates while this object lives.
  __lsan::ScopedDisabler abandoned;
#endif
  return RunUnder(schedule, program, input, faults);
}

std::string Replay(const port::sim::Schedule& schedule) {
  if (schedule.mode == port::sim::Mode::explore) {
    port::sim::Schedule s = schedule;
    return "LEDGER_SIM_PATH=" +
           port::sim::Describe(s).substr(std::string("mode=explore path=").size());
  }
  return "LEDGER_SIM_SEED=" + std::to_string(schedule.seed) + " (" + port::sim::Describe(schedule) +
         ")";
}

std::string Replay(const port::sim::Report& explored) {
  port::sim::Schedule s;
  // Only the path is set; the mode keeps its default, as it does for a replayed path in Explore.
  s.path = port::sim::PathOf(explored);
  return Replay(s);
}

std::int64_t Explore(bool mainReadsGuarded, Program program, const std::string& input,
                     const std::function<void(const SimRun&)>& check) {
  if (const char* only = std::getenv("LEDGER_SIM_PATH")) {
    port::sim::Schedule s;
    s.path = ParsePath(only);
    check(RunUnder(s, program, input));
    return 1;
  }
  port::sim::BeginExploring(mainReadsGuarded);
  while (port::sim::BeginNextExplored()) {
    SimRun run;
    run.result = testing::Run(program, input);
    run.report = port::sim::End();
    check(run);
  }
  const port::sim::Exploration counts = port::sim::Explored();
  if (std::getenv("LEDGER_SIM_VERBOSE") != nullptr) {
    std::printf("[proof] %lld runs, %lld redundant\n", static_cast<long long>(counts.runs),
                static_cast<long long>(counts.redundant));
  }
  return counts.runs - counts.redundant;
}

std::vector<std::size_t> PooledSlots(const port::sim::Report& report, std::size_t n,
                                     std::size_t slots) {
  std::vector<std::size_t> slotOf;
  for (std::size_t k = 0; k < n; ++k) {
    if (k < slots) {
      slotOf.push_back(k);
      continue;
    }
    // With 3 slots, transaction index 3 reads wait 0; a wait that is absent or failed makes the
    // whole result empty.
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
  const std::int64_t missing = 10000 + Sum(vals, k) - balance;
  std::vector<std::int64_t> mayMiss;
  for (std::size_t s = 0; s < slots; ++s) {
    if (k >= slots && s == slotOf[k]) {
      continue;  // its worker has ended: the wait showed it
    }
    // Only the latest earlier worker of a slot can still be running, as a slot is reused once its
    // worker has ended.
    for (std::size_t i = k; i-- > 0;) {
      if (slotOf[i] == s) {
        mayMiss.push_back(vals[i]);
        break;
      }
    }
  }
  // Tries each subset of those amounts as a bit mask. For vals {10, 20, 30, 40}, slotOf {0, 1, 2,
  // 1} and k = 3, slot 1 is skipped and {10, 30} may miss: balance 10030 misses 30 and passes,
  // 10040 misses 20 and fails.
  for (unsigned subset = 0; subset < (1u << mayMiss.size()); ++subset) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < mayMiss.size(); ++i) {
      sum += (subset >> i & 1) != 0 ? mayMiss[i] : 0;
    }
    if (sum == missing) {
      return true;
    }
  }
  return false;
}

}  // namespace ledger::proof
