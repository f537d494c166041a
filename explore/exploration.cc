#include "explore/exploration.h"

#include <optional>
#include <unordered_map>

namespace explore {
namespace {

// What tells outcomes apart: all of a run's output.
std::string KeyOf(const RunOutput& output) {
  std::string key = std::to_string(output.status);
  key += '\0';
  key += output.err;
  key += '\0';
  key += output.out;
  return key;
}

}  // namespace

Exploration ExploreSchedules(const Target& target, std::string_view input, std::int64_t maxRuns) {
  Exploration exploration;
  std::unordered_map<std::string, std::size_t> found;
  // The explorer tells whether a run repeated the order of one before only
  // as the next begins: the last run's outcome waits for that.
  std::optional<std::size_t> last;
  bool lastFoundIt = false;
  std::int64_t repeats = 0;
  const auto countLast = [&] {
    const std::int64_t now = port::sim::Explored().redundant;
    // A repeat is no schedule of its own, unless it gave an output no other did.
    if (last && (now == repeats || lastFoundIt)) {
      ++exploration.schedules;
      ++exploration.outcomes[*last].schedules;
    }
    repeats = now;
  };
  port::sim::BeginExploring(target.mainReadsGuarded, maxRuns);
  while (port::sim::BeginNextExplored()) {
    countLast();
    RunOutput output = RunOnMemory(target.program->run, input);
    const port::sim::Report report = port::sim::End();
    const auto [at, added] = found.try_emplace(KeyOf(output), exploration.outcomes.size());
    if (added) {
      exploration.outcomes.push_back({std::move(output), 0, port::sim::PathOf(report)});
    }
    last = at->second;
    lastFoundIt = added;
  }
  countLast();
  const port::sim::Exploration counts = port::sim::Explored();
  exploration.runs = counts.runs;
  exploration.complete = counts.complete;
  return exploration;
}

ScheduledRun RunSchedule(const Target& target, std::string_view input,
                         const port::sim::Schedule& schedule) {
  port::sim::Begin(schedule);
  ScheduledRun run;
  run.output = RunOnMemory(target.program->run, input);
  run.report = port::sim::End();
  return run;
}

std::string PathProblem(const Target& target, std::string_view input,
                        const std::vector<std::uint32_t>& path) {
  // A run on the choices known to fit takes the first thread after them, so
  // it shows how many threads could go on at every later point, up to the
  // first where the path takes another.
  std::size_t fit = 0;
  while (fit < path.size()) {
    port::sim::Schedule prefix;
    prefix.path.assign(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(fit));
    const port::sim::Report report = RunSchedule(target, input, prefix).report;
    for (bool same = true; same && fit < path.size(); ++fit) {
      if (fit >= report.choices.size()) {
        return "the run makes only " + std::to_string(report.choices.size()) + " choices";
      }
      const port::sim::Choice& choice = report.choices[fit];
      if (path[fit] >= choice.of) {
        return "choice " + std::to_string(fit + 1) + " is " + std::to_string(path[fit]) +
               ", but only " + std::to_string(choice.of) + " threads can go on there (0 to " +
               std::to_string(choice.of - 1) + ")";
      }
      same = path[fit] == choice.taken;
    }
  }
  return "";
}

}  // namespace explore
