#include "explore/decided.h"

#include <algorithm>
#include <map>
#include <string>

namespace explore {
namespace {

// The graph's turns along path, a thread's turns that follow one another
// made one, each with the graph step it ends in (0: the start's step).
struct Turn {
  std::int64_t thread;
  std::size_t endsIn;
};

// The threads of a told text's turns ("T,[thread,[...],[...]],..."): the
// first number of each list after the leading thread.
std::vector<std::int64_t> TurnThreads(std::string_view told) {
  std::vector<std::int64_t> threads;
  int depth = 0;
  for (std::size_t i = 0; i < told.size(); ++i) {
    const char c = told[i];
    if (c == '"') {  // a string: skipped to its end, escapes and all
      for (++i; i < told.size() && told[i] != '"'; ++i) {
        i += told[i] == '\\' ? 1 : 0;
      }
    } else if (c == '[') {
      if (depth++ == 0) {
        std::int64_t t = 0;
        for (std::size_t j = i + 1; j < told.size() && told[j] >= '0' && told[j] <= '9'; ++j) {
          t = t * 10 + (told[j] - '0');
        }
        threads.push_back(t);
      }
    } else if (c == ']') {
      --depth;
    }
  }
  return threads;
}

}  // namespace

std::vector<std::uint64_t> OutcomesLeft(const ToldGraph& graph,
                                        const std::vector<std::uint32_t>& path,
                                        const std::vector<NarratedStep>& steps,
                                        std::int64_t maxBytes) {
  using port::sim::StepGraph;
  if (graph.nodes.empty()) {
    return {};
  }
  // The nodes the path passes, after each of its graph steps, and the turns.
  std::vector<std::uint32_t> after;
  std::vector<Turn> turns;
  std::uint32_t step = 0;  // the start's one step
  for (std::size_t j = 0;; ++j) {
    const StepGraph::Step& s = graph.steps[step];
    for (const std::int64_t t : TurnThreads(graph.told[graph.ToldOf(step)])) {
      if (turns.empty() || turns.back().thread != t) {
        turns.push_back({t, j});
      } else {
        turns.back().endsIn = j;
      }
    }
    after.push_back(s.to);
    if (s.to >= graph.nodes.size()) {
      break;  // the end (or a step the graph does not hold)
    }
    if (j >= path.size() || path[j] >= graph.nodes[s.to].of) {
      return {};
    }
    step = graph.nodes[s.to].firstStep + path[j];
  }
  if (after.back() != StepGraph::kEnd || after.size() != path.size() + 1 ||
      turns.size() != steps.size()) {
    return {};
  }
  for (std::size_t i = 0; i < turns.size(); ++i) {
    if (turns[i].thread != steps[i].thread) {
      return {};
    }
  }
  // From a node, its outcomes: the graph's own count, from a start that
  // leads there having written nothing.
  StepGraph view;
  view.nodes = graph.nodes;
  view.steps = graph.steps;
  for (const std::string& w : graph.written) {
    view.written.push_back(&w);
  }
  for (const std::string& e : graph.endings) {
    view.endings.push_back(&e);
  }
  const auto none = std::find(graph.written.begin(), graph.written.end(), "");
  if (none == graph.written.end()) {
    return {};
  }
  view.steps[0].written = static_cast<std::uint32_t>(none - graph.written.begin());
  std::map<std::uint32_t, std::uint64_t> known;
  std::vector<std::uint64_t> left;
  for (const Turn& turn : turns) {
    const std::uint32_t node = after[turn.endsIn];
    if (node == StepGraph::kEnd || (!left.empty() && left.back() == 1)) {
      left.push_back(1);  // fewer never become more
      continue;
    }
    auto found = known.find(node);
    if (found == known.end()) {
      view.steps[0].to = node;
      const port::sim::OutcomeListing from = port::sim::ListOutcomes(view, 0, maxBytes);
      if (!from.complete || from.moreOutcomes) {
        return {};
      }
      found = known.emplace(node, from.outcomes).first;
    }
    left.push_back(found->second);
  }
  return left;
}

std::vector<std::uint64_t> OutcomesLeftOf(const ledger::Program& target, std::string_view input,
                                          const Exploration& e,
                                          const std::vector<std::uint32_t>& path,
                                          const std::vector<NarratedStep>& steps,
                                          std::int64_t maxBytes) {
  if (!e.complete || e.counts.states > kToldStates) {
    return {};
  }
  ToldGraph graph;
  SearchLimits limits;
  limits.list = 0;
  limits.timed = false;
  limits.maxBytes = maxBytes;
  limits.told = &graph;
  if (!ExploreSchedules(target, input, limits).complete) {
    return {};
  }
  return OutcomesLeft(graph, path, steps, maxBytes);
}

std::size_t DecidedAt(const std::vector<std::uint64_t>& left) {
  const auto one = std::find(left.begin(), left.end(), std::uint64_t{1});
  return one == left.end() ? SIZE_MAX : static_cast<std::size_t>(one - left.begin());
}

std::string DecidedText(const std::vector<NarratedStep>& steps,
                        const std::vector<std::uint64_t>& left) {
  if (left.empty() || left.size() != steps.size()) {
    return {};
  }
  std::string text = "\nOutcomes still possible after each step:\n";
  std::string numbers = "  step    ";
  std::string counts = "  left    ";
  for (std::size_t i = 0; i < left.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    const std::string c = std::to_string(left[i]);
    const std::size_t width = std::max(n.size(), c.size()) + 1;
    if (numbers.size() + width > 100) {
      text += numbers + "\n" + counts + "\n";
      numbers = "  step    ";
      counts = "  left    ";
    }
    numbers += std::string(width - n.size(), ' ') + n;
    counts += std::string(width - c.size(), ' ') + c;
  }
  text += numbers + "\n" + counts + "\n";
  const std::size_t at = DecidedAt(left);
  if (at == 0) {
    text += "Decided at step 1, before any choice: every schedule gives this outcome.\n";
  } else if (at != SIZE_MAX) {
    text += "Decided at step " + std::to_string(at + 1) + " (" + ThreadName(steps[at].thread) +
            "): from there on, every schedule gives this outcome.\n";
  }
  return text;
}

}  // namespace explore
