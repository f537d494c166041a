// Paths as text ("0.1.1.0") and schedules described, for replaying a run.
#include <charconv>
#include <optional>
#include <string>

#include "port/sim/thread_sim.h"

namespace port::sim {

// Turns the choices a run took into dotted text, and such text back into a schedule that takes
// them again. PathOf draws the numbers from a report, PathText joins them, and ReplayOf parses
// them into the path of an explore schedule. Describe writes that path with PathText too, so what
// follows "path=" can be given to ReplayOf.
std::vector<std::uint32_t> PathOf(const Report& report) {
  std::vector<std::uint32_t> path;
  for (const Choice& c : report.choices) {
    path.push_back(c.taken);
  }
  return path;
}

std::string PathText(std::span<const std::uint32_t> path) {
  std::string text;
  text.reserve(path.size() * 2);  // mostly choices of one digit
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) {
      text += '.';
    }
    char digits[10];  // 4294967295 at most
    text.append(digits, std::to_chars(digits, digits + sizeof digits, path[i]).ptr);
  }
  return text;
}

// Empty text gives an empty path, matching PathText; a sign or a number past 32 bits gives
// nullopt.
std::optional<Schedule> ReplayOf(std::string_view text) {
  Schedule schedule;
  schedule.mode = Mode::explore;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (at != end) {
    std::uint32_t taken = 0;
    const auto [next, error] = std::from_chars(at, end, taken);
    if (error != std::errc() || next == at) {
      return std::nullopt;
    }
    schedule.path.push_back(taken);
    at = next;
    // The test itself steps over the dot: "0.1" goes on at the 1, while "0..1" fails in the next
    // from_chars.
    if (at != end && (*at != '.' || ++at == end)) {
      return std::nullopt;  // not a dot, or a dot at the end
    }
  }
  return schedule;
}

std::string Describe(const Schedule& schedule) {
  std::string text;
  switch (schedule.mode) {
    case Mode::pct:
      text = "mode=pct seed=" + std::to_string(schedule.seed) +
             " depth=" + std::to_string(schedule.depth) +
             " steps=" + std::to_string(schedule.expectedSteps);
      break;
    case Mode::random:
      text = "mode=random seed=" + std::to_string(schedule.seed);
      break;
    case Mode::explore:
      text = "mode=explore path=" + PathText(schedule.path);
      break;
    case Mode::timed:
      text = "mode=timed";
      break;
  }
  return text;
}

}  // namespace port::sim
