#include "port/sim/state_search.h"

#include <algorithm>
#include <limits>
#include <new>

namespace port::sim {
namespace {

// Roughly what a hash-table entry costs beyond its key and value.
constexpr std::int64_t kEntryBytes = 48;

}  // namespace

StateSearch::StateSearch(SearchBounds bounds) : bounds_(bounds) {
  graph_.nodes.push_back({1, 0});  // the start, with its one step to the first point
  graph_.steps.emplace_back();
  ways_.push_back({0, 0, 0, 0});
  byDepth_.push_back({0});
  Intern(writtenIds_, graph_.written, "");
  Intern(endingIds_, graph_.endings, "");
  Intern(toldIds_, graph_.told, "");
}

std::uint32_t StateSearch::Intern(std::unordered_map<std::string, std::uint32_t>& table,
                                  std::vector<const std::string*>& byId, std::string_view text) {
  const auto [at, added] =
      table.try_emplace(std::string(text), static_cast<std::uint32_t>(byId.size()));
  if (added) {
    byId.push_back(&at->first);
    Charge(static_cast<std::int64_t>(text.size()) + kEntryBytes);
  }
  return at->second;
}

void StateSearch::Charge(std::int64_t bytes) {
  counts_.bytes += bytes;
  counts_.peakBytes = std::max(counts_.peakBytes, counts_.bytes);
}

bool StateSearch::Bounded() const { return counts_.bytes >= bounds_.maxBytes; }

bool StateSearch::BeginRun() {
  if (phase_ != Phase::idle || counts_.end != SearchEnd::exploring) {
    return false;
  }
  if (Bounded()) {
    counts_.end = SearchEnd::memory;
    return false;
  }
  // The shallowest state with a step not taken: taking those first, a run
  // that meets a known state further down finds steps untaken there too,
  // and goes on taking them.
  std::uint32_t target = kUntaken;
  while (target == kUntaken && shallowest_ < byDepth_.size()) {
    std::vector<std::uint32_t>& level = byDepth_[shallowest_];
    while (!level.empty() && !HasUntaken(level.back())) {
      level.pop_back();
    }
    if (level.empty()) {
      ++shallowest_;
    } else {
      target = level.back();
    }
  }
  if (target == kUntaken) {
    counts_.end = cut_ ? SearchEnd::states : SearchEnd::complete;
    return false;
  }
  at_ = 0;
  took_ = 0;
  since_.clear();
  toldSince_.clear();
  approach_.clear();
  for (std::uint32_t n = target; n != 0; n = ways_[n].parent) {
    approach_.push_back(n);
  }
  std::reverse(approach_.begin(), approach_.end());
  approachAt_ = 0;
  phase_ = approach_.empty() ? Phase::record : Phase::approach;
  ++counts_.runs;
  return true;
}

void StateSearch::Record(std::uint32_t to, std::string_view ending) {
  Step& step = graph_.steps[graph_.nodes[at_].firstStep + took_];
  if (step.to != kUntaken) {
    return;
  }
  step.to = to;
  step.written = Intern(writtenIds_, graph_.written, since_);
  step.ending = Intern(endingIds_, graph_.endings, ending);
  step.told = Intern(toldIds_, graph_.told, toldSince_);
  ++counts_.steps;
}

std::uint32_t StateSearch::NewNode(std::string_view key, std::uint32_t of) {
  const auto id = static_cast<std::uint32_t>(graph_.nodes.size());
  keys_.emplace(std::string(key), id);
  graph_.nodes.push_back({of, static_cast<std::uint32_t>(graph_.steps.size())});
  graph_.steps.resize(graph_.steps.size() + of);
  const std::uint32_t depth = ways_[at_].depth + 1;
  ways_.push_back({at_, took_, depth, std::hash<std::string_view>{}(key)});
  if (byDepth_.size() <= depth) {
    byDepth_.resize(depth + 1);
  }
  byDepth_[depth].push_back(id);
  ++counts_.states;
  Charge(static_cast<std::int64_t>(key.size() + sizeof(Node) + of * (sizeof(Step) + 8)) +
         kEntryBytes);
  return id;
}

// Goes on from a known node: by a step not taken yet if it has one, which
// saves replaying the way to it later, else by its first.
std::optional<std::size_t> StateSearch::TakeFrom(std::uint32_t node) {
  const Node& n = graph_.nodes[node];
  at_ = node;
  since_.clear();
  toldSince_.clear();
  for (std::uint32_t c = 0; c < n.of; ++c) {
    if (graph_.steps[n.firstStep + c].to == kUntaken) {
      phase_ = Phase::record;
      took_ = c;
      return c;
    }
  }
  // Every step from here was taken: on by one that leads on to a step
  // untaken, if one does, rather than walk to the end for nothing.
  phase_ = Phase::walk;
  took_ = 0;
  for (std::uint32_t c = 0; c < n.of; ++c) {
    const std::uint32_t to = graph_.steps[n.firstStep + c].to;
    if (to != kEnd && to != kCut && !Done(to)) {
      took_ = c;
      break;
    }
  }
  return took_;
}

// Whether every step from the node, and from every node after it, was
// taken. Once true it stays true (steps are only ever added where one was
// untaken), so it is remembered; a node with work left below is found by
// going down until the first step untaken.
bool StateSearch::Done(std::uint32_t node) {
  if (done_.size() < graph_.nodes.size()) {
    done_.resize(graph_.nodes.size(), false);
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>>& stack = doneStack_;
  stack.assign(1, {node, 0});
  while (!stack.empty()) {
    auto& [at, next] = stack.back();
    if (done_[at]) {
      stack.pop_back();
      continue;
    }
    const Node& n = graph_.nodes[at];
    if (next == 0 && HasUntaken(at)) {
      return false;
    }
    if (next == n.of) {
      done_[at] = true;
      stack.pop_back();
      continue;
    }
    const std::uint32_t to = graph_.steps[n.firstStep + next++].to;
    if (to != kEnd && to != kCut && !done_[to]) {
      stack.emplace_back(to, 0);
    }
  }
  return true;
}

void StateSearch::KeepOnlyTheGraph() {
  keys_ = {};  // the texts written stay: the graph's steps point into them
  done_ = {};
  ways_ = {};
  byDepth_ = {};
  approach_ = {};
  doneStack_ = {};
  phase_ = Phase::idle;
  if (counts_.end == SearchEnd::exploring) {
    counts_.end = SearchEnd::memory;  // asked to stop before it was done
  }
}

bool StateSearch::HasUntaken(std::uint32_t node) const {
  const Node& n = graph_.nodes[node];
  for (std::uint32_t c = 0; c < n.of; ++c) {
    if (graph_.steps[n.firstStep + c].to == kUntaken) {
      return true;
    }
  }
  return false;
}

std::optional<std::size_t> StateSearch::Choose(std::string_view key, std::uint32_t of,
                                               std::string_view written, std::string_view told) {
  switch (phase_) {
    case Phase::idle:
      return std::nullopt;
    case Phase::drift:
      return 0;
    case Phase::approach: {
      // On the way the state was first found, to its step untaken; the state
      // reached must be the one found then.
      const std::uint32_t node = approach_[approachAt_];
      if (graph_.nodes[node].of != of) {
        return std::nullopt;
      }
      at_ = node;
      if (++approachAt_ < approach_.size()) {
        took_ = ways_[approach_[approachAt_]].parentChoice;
        return took_;
      }
      if (std::hash<std::string_view>{}(key) != ways_[node].keyHash) {
        return std::nullopt;
      }
      since_ += written;
      toldSince_ += told;
      return TakeFrom(node);
    }
    case Phase::record:
    case Phase::walk:
      break;
  }
  try {
    since_ += written;
    toldSince_ += told;
    if (phase_ == Phase::walk) {
      const std::uint32_t known = graph_.steps[graph_.nodes[at_].firstStep + took_].to;
      if (known == kCut) {
        phase_ = Phase::drift;
        return 0;
      }
      if (std::hash<std::string_view>{}(key) != ways_[known].keyHash ||
          graph_.nodes[known].of != of) {
        return std::nullopt;  // a known step went elsewhere than before
      }
      return TakeFrom(known);
    }
    const auto found = keys_.find(key);
    std::uint32_t node = 0;
    if (found != keys_.end()) {
      node = found->second;
      if (graph_.nodes[node].of != of) {
        return std::nullopt;
      }
    } else if (Bounded()) {
      phase_ = Phase::drift;  // no room for a state more: the run ends unrecorded
      return 0;
    } else if (counts_.states >= bounds_.maxStates) {
      Record(kCut, "");  // not to be taken again
      cut_ = true;
      phase_ = Phase::drift;
      return 0;
    } else {
      node = NewNode(key, of);
    }
    Record(node, "");
    return TakeFrom(node);
  } catch (const std::bad_alloc&) {
    counts_.bytes = std::max(counts_.bytes, bounds_.maxBytes);
    phase_ = Phase::drift;
    return 0;
  }
}

bool StateSearch::EndRun(std::string_view written, std::string_view ending, std::string_view told) {
  const Phase phase = phase_;
  phase_ = Phase::idle;
  try {
    switch (phase) {
      case Phase::idle:
      case Phase::approach:
        return false;  // ended before the state it was on its way to
      case Phase::drift:
        return true;
      case Phase::walk: {
        const std::uint32_t known = graph_.steps[graph_.nodes[at_].firstStep + took_].to;
        return known == kEnd || known == kCut;
      }
      case Phase::record:
        since_ += written;
        toldSince_ += told;
        Record(kEnd, ending);
        return true;
    }
  } catch (const std::bad_alloc&) {
    counts_.bytes = std::max(counts_.bytes, bounds_.maxBytes);
  }
  return true;
}

}  // namespace port::sim
