#include "port/sim/state_search.h"

#include <algorithm>
#include <limits>
#include <new>
#include <type_traits>

namespace port::sim {
namespace {

// Roughly what a hash-table entry costs beyond its key and value.
constexpr std::int64_t kEntryBytes = 48;

// A slot of the table of keys: the hash's high half beside the node, so
// that a probe reads the key only when they agree.
constexpr std::uint64_t kNoSlot = ~std::uint64_t{0};
std::uint64_t Slot(std::size_t hash, std::uint32_t node) {
  return (static_cast<std::uint64_t>(hash) & 0xffffffff00000000u) | node;
}

}  // namespace

StateSearch::StateSearch(SearchBounds bounds, bool mainReadsGuarded)
    : bounds_(bounds), mainReadsGuarded_(mainReadsGuarded) {
  graph_.nodes.push_back({1, 0});  // the start, with its one step to the first point
  graph_.steps.emplace_back();
  info_.emplace_back();
  keyStart_.assign(2, 0);  // the start has no key, and is never looked up
  keyTable_.assign(1024, kNoSlot);
  ways_.push_back({{0, 0, 0}, 1, {}});
  byDepth_.push_back({0});
  Intern(writtenIds_, graph_.written, "");
  Intern(endingIds_, graph_.endings, "");
  Intern(toldIds_, graph_.told, "");
}

std::uint32_t StateSearch::Intern(std::unordered_map<std::string, std::uint32_t>& table,
                                  std::vector<const std::string*>& byId, std::string_view text) {
  if (text.empty() && !byId.empty()) {
    return 0;  // interned first of all: most steps write, end and tell nothing
  }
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
    while (!level.empty()) {
      InferCommuting(level.back());
      if (HasUntaken(level.back())) {
        break;
      }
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
  for (std::uint32_t n = target; n != 0; n = ways_[n].way.parent) {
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
  --ways_[at_].untaken;
  step.written = Intern(writtenIds_, graph_.written, since_);
  step.ending = Intern(endingIds_, graph_.endings, ending);
  const std::uint32_t told = Intern(toldIds_, graph_.told, toldSince_);
  const std::size_t at = graph_.nodes[at_].firstStep + took_;
  if (told != 0 && graph_.stepTold.empty()) {
    graph_.stepTold.resize(graph_.steps.size(), 0);  // the first step told anything
    Charge(static_cast<std::int64_t>(graph_.steps.size() * sizeof(std::uint32_t)));
  }
  if (!graph_.stepTold.empty()) {
    graph_.stepTold[at] = told;
  }
  info_[at].SetBits(last_.bits);
  info_[at].flags = static_cast<std::uint8_t>(kTouchKnown | (last_.alone ? kTouchAlone : 0) |
                                              (last_.lock ? kTouchLock : 0));
  ++counts_.steps;
  NoteWay(to, at_, took_);
  InferAcross(static_cast<std::uint32_t>(at));
}

std::uint32_t StateSearch::StepOf(std::uint32_t node, std::uint32_t thread) const {
  const Node& n = graph_.nodes[node];
  for (std::uint32_t c = 0; c < n.of; ++c) {
    if (info_[n.firstStep + c].thread == thread) {
      return n.firstStep + c;
    }
  }
  return kUntaken;
}

bool StateSearch::Commute(std::uint32_t stepA, std::uint32_t stepB) const {
  const StepInfo& x = info_[stepA];
  const StepInfo& y = info_[stepB];
  const std::uint32_t a = x.thread;
  const std::uint32_t b = y.thread;
  const std::uint8_t known = kTouchKnown | kTouchAlone;
  if (a == b || (x.flags & known) != known || (y.flags & known) != known ||
      (x.Bits() & y.Bits()) != 0) {
    return false;
  }
  // Two outputs keep their order; the main thread's unlocked reads see
  // every held update.
  if (graph_.steps[stepA].written != 0 && graph_.steps[stepB].written != 0) {
    return false;
  }
  const bool locked = ((x.flags | y.flags) & kTouchLock) != 0;
  return !(mainReadsGuarded_ && (a == kMainThread) != (b == kMainThread) && locked);
}

// The diamond of two steps a and b of different threads that commute from
// s: b from u = s.a leads where a from v = s.b does, and writes what b
// wrote from s. Given s.a, s.b and v.a, records u.b (if it is untaken) with
// no run. So the graph gets every step it would get by running them, and
// its paths and counts stay those of the search that runs every one.
void StateSearch::CloseDiamond(std::uint32_t stepSA, std::uint32_t stepSB, std::uint32_t stepVA) {
  const Step& sa = graph_.steps[stepSA];
  const Step& sb = graph_.steps[stepSB];
  const Step& va = graph_.steps[stepVA];
  if (sa.to >= kCut || sb.to >= kCut || va.to >= kCut ||
      info_[stepVA].Bits() != info_[stepSA].Bits() || info_[stepVA].flags != info_[stepSA].flags ||
      va.written != sa.written || !Commute(stepSA, stepSB)) {
    return;
  }
  const std::uint32_t stepUB = StepOf(sa.to, info_[stepSB].thread);
  if (stepUB == kUntaken || graph_.steps[stepUB].to != kUntaken) {
    return;
  }
  Step& ub = graph_.steps[stepUB];
  ub.to = va.to;
  --ways_[sa.to].untaken;
  NoteWay(va.to, sa.to, stepUB - graph_.nodes[sa.to].firstStep);
  ub.written = sb.written;
  if (!graph_.stepTold.empty()) {
    graph_.stepTold[stepUB] = graph_.stepTold[stepSB];  // b did from u what it did from s
  }
  ub.ending = 0;
  info_[stepUB].SetBits(info_[stepSB].Bits());
  info_[stepUB].flags = info_[stepSB].flags;
  ++counts_.steps;
}

// The untaken steps of u that close a diamond over a step into u.
void StateSearch::InferCommuting(std::uint32_t node) {
  if (!bounds_.commute || node == 0 || !HasUntaken(node)) {
    return;
  }
  const Node& u = graph_.nodes[node];
  const Ways into = WaysInto(node);
  for (std::size_t w = 0; w < into.count; ++w) {
    const auto [parent, choice] = into.way[w];
    const std::uint32_t stepSA = graph_.nodes[parent].firstStep + choice;
    const std::uint32_t a = info_[stepSA].thread;
    for (std::uint32_t c = 0; c < u.of && a != kNoThread; ++c) {
      const std::uint32_t b = info_[u.firstStep + c].thread;
      if (graph_.steps[u.firstStep + c].to != kUntaken || b == kNoThread) {
        continue;
      }
      const std::uint32_t stepSB = StepOf(parent, b);
      // Whether they commute is known from s alone: asked first, it spares
      // the look at v for the pairs that do not.
      if (stepSB == kUntaken || graph_.steps[stepSB].to >= kCut || !Commute(stepSA, stepSB)) {
        continue;
      }
      const std::uint32_t stepVA = StepOf(graph_.steps[stepSB].to, a);
      if (stepVA != kUntaken) {
        CloseDiamond(stepSA, stepSB, stepVA);
      }
    }
  }
}

// The step v.a just taken closes the diamonds over the steps into v, s.b,
// where s.a was taken.
void StateSearch::InferAcross(std::uint32_t stepVA) {
  if (!bounds_.commute || at_ == 0 || info_[stepVA].thread == kNoThread) {
    return;
  }
  const Ways into = WaysInto(at_);
  for (std::size_t w = 0; w < into.count; ++w) {
    const auto [parent, choice] = into.way[w];
    const std::uint32_t stepSA = StepOf(parent, info_[stepVA].thread);
    if (stepSA != kUntaken) {
      CloseDiamond(stepSA, graph_.nodes[parent].firstStep + choice, stepVA);
    }
  }
}

// The steps into a node known to the search: the one it was first found
// by, and up to kMoreWays more, each (node, choice); none from the start.
StateSearch::Ways StateSearch::WaysInto(std::uint32_t node) const {
  Ways into;
  const NodeWays& ways = ways_[node];
  if (ways.way.parent != 0) {
    into.way[into.count++] = {ways.way.parent, ways.way.parentChoice};
  }
  for (const auto& way : ways.more) {
    if (way.first != 0) {
      into.way[into.count++] = way;
    }
  }
  return into;
}

void StateSearch::NoteWay(std::uint32_t to, std::uint32_t from, std::uint32_t choice) {
  if (from == 0 || to >= kCut) {
    return;
  }
  NodeWays& ways = ways_[to];
  if (ways.way.parent == from && ways.way.parentChoice == choice) {
    return;
  }
  for (auto& way : ways.more) {
    if (way.first == 0) {
      way = {from, choice};
      return;
    }
  }
}

std::string_view StateSearch::KeyOf(std::uint32_t node) const {
  const std::uint64_t from = keyStart_[node];
  const std::uint64_t to = keyStart_[node + 1];
  const KeyChunk& chunk = keyChunks_[from >> kKeyPlaceBits];
  const std::uint64_t place = from & ((std::uint64_t{1} << kKeyPlaceBits) - 1);
  // The next key starts in the same chunk, or this one ends its chunk.
  const std::uint64_t end =
      (to >> kKeyPlaceBits) == (from >> kKeyPlaceBits) ? to - from + place : chunk.used;
  return {chunk.bytes.get() + place, static_cast<std::size_t>(end - place)};
}

// Puts the key of the node just added after the others: in the last chunk
// if it fits, else at the start of a new one (the node's start moves there).
void StateSearch::AppendKey(std::string_view key) {
  if (keyChunks_.empty() || keyChunks_.back().used + key.size() > keyChunks_.back().size) {
    KeyChunk& chunk = keyChunks_.emplace_back();
    chunk.size = std::max(kKeyChunkBytes, key.size());
    chunk.bytes = std::make_unique_for_overwrite<char[]>(chunk.size);
    keyStart_.back() = static_cast<std::uint64_t>(keyChunks_.size() - 1) << kKeyPlaceBits;
  }
  KeyChunk& chunk = keyChunks_.back();
  std::copy(key.begin(), key.end(), chunk.bytes.get() + chunk.used);
  chunk.used += key.size();
  keyStart_.push_back(keyStart_.back() + key.size());
}

std::uint32_t StateSearch::FindKey(std::string_view key, std::size_t hash) const {
  const std::size_t mask = keyTable_.size() - 1;
  const std::uint64_t tag = Slot(hash, 0);
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint64_t slot = keyTable_[at];
    if (slot == kNoSlot) {
      return kUntaken;
    }
    const auto node = static_cast<std::uint32_t>(slot);
    if ((slot & 0xffffffff00000000u) == tag && KeyOf(node) == key) {
      return node;
    }
  }
}

void StateSearch::AddKey(std::uint32_t node, std::size_t hash) {
  if (4 * (node + 1) > 3 * keyTable_.size()) {
    std::vector<std::uint64_t> bigger(2 * keyTable_.size(), kNoSlot);
    Charge(static_cast<std::int64_t>(keyTable_.size() * sizeof(std::uint64_t)));
    keyTable_.swap(bigger);
    for (std::uint32_t n = 1; n < node; ++n) {
      AddKey(n, std::hash<std::string_view>{}(KeyOf(n)));
    }
  }
  const std::size_t mask = keyTable_.size() - 1;
  std::size_t at = hash & mask;
  while (keyTable_[at] != kNoSlot) {
    at = (at + 1) & mask;
  }
  keyTable_[at] = Slot(hash, node);
}

std::uint32_t StateSearch::NewNode(std::string_view key, std::size_t hash,
                                   std::span<const std::uint32_t> threads) {
  const auto id = static_cast<std::uint32_t>(graph_.nodes.size());
  const auto of = static_cast<std::uint32_t>(threads.size());
  AppendKey(key);
  graph_.nodes.push_back({of, static_cast<std::uint32_t>(graph_.steps.size())});
  graph_.steps.resize(graph_.steps.size() + of);
  if (!graph_.stepTold.empty()) {
    graph_.stepTold.resize(graph_.steps.size(), 0);
  }
  for (const std::uint32_t thread : threads) {
    info_.push_back(InfoOf(thread));
  }
  const std::uint32_t depth = ways_[at_].way.depth + 1;
  ways_.push_back({{at_, took_, depth}, of, {}});
  AddKey(id, hash);
  if (byDepth_.size() <= depth) {
    byDepth_.resize(depth + 1);
  }
  byDepth_[depth].push_back(id);
  ++counts_.states;
  Charge(static_cast<std::int64_t>(key.size() + sizeof(Node) + sizeof(NodeWays) + 8 +
                                   of * (sizeof(Step) + 8 + sizeof(StepInfo) +
                                         (graph_.stepTold.empty() ? 0 : sizeof(std::uint32_t)))));
  return id;
}

// Goes on from a known node: by a step not taken yet if it has one, which
// saves replaying the way to it later, else by its first.
std::optional<std::size_t> StateSearch::TakeFrom(std::uint32_t node, bool inferred) {
  if (!inferred) {
    InferCommuting(node);
  }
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
  took_ = 0;
  for (std::uint32_t c = 0; c < n.of; ++c) {
    const std::uint32_t to = graph_.steps[n.firstStep + c].to;
    if (to != kEnd && to != kCut && !Done(to)) {
      phase_ = Phase::walk;
      took_ = c;
      return c;
    }
  }
  // Nothing is left below: the run only has to end, by first steps, and
  // the key of a state it passes would tell the search nothing.
  phase_ = Phase::finish;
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
  // Swapped with empty ones, not assigned {}, which would empty them and
  // keep every byte they held. The texts written stay: the graph's steps
  // point into them.
  const auto letGo = [](auto& held) { std::remove_reference_t<decltype(held)>().swap(held); };
  letGo(keyChunks_);
  letGo(keyStart_);
  letGo(keyTable_);
  letGo(info_);
  letGo(done_);
  letGo(ways_);
  letGo(byDepth_);
  letGo(approach_);
  letGo(doneStack_);
  phase_ = Phase::idle;
  if (counts_.end == SearchEnd::exploring) {
    counts_.end = SearchEnd::memory;  // asked to stop before it was done
  }
}

bool StateSearch::HasUntaken(std::uint32_t node) const { return ways_[node].untaken != 0; }

std::optional<std::size_t> StateSearch::Choose(std::string_view key, std::uint32_t of,
                                               std::string_view written, std::string_view told) {
  // Threads unknown: no step is taken to commute with another.
  unknownThreads_.assign(of, kNoThread);
  StepTouch everything;
  everything.bits = ~std::uint64_t{0};
  everything.alone = false;
  return Choose(key, unknownThreads_, written, everything, told);
}

std::optional<std::size_t> StateSearch::Choose(std::string_view key,
                                               std::span<const std::uint32_t> threads,
                                               std::string_view written, const StepTouch& last,
                                               std::string_view told) {
  const auto of = static_cast<std::uint32_t>(threads.size());
  last_ = last;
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
        took_ = ways_[approach_[approachAt_]].way.parentChoice;
        return took_;
      }
      if (key != KeyOf(node)) {
        return std::nullopt;
      }
      since_ += written;
      toldSince_ += told;
      return TakeFrom(node, /*inferred=*/true);  // by BeginRun, and nothing recorded since
    }
    case Phase::finish: {
      // As on the way to a target: the state must be one with as many
      // threads as before.
      const std::uint32_t known = graph_.steps[graph_.nodes[at_].firstStep + took_].to;
      if (known == kCut) {
        phase_ = Phase::drift;
        return 0;
      }
      if (known == kEnd || graph_.nodes[known].of != of) {
        return std::nullopt;
      }
      at_ = known;
      took_ = 0;
      return took_;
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
      if (key != KeyOf(known) || graph_.nodes[known].of != of) {
        return std::nullopt;  // a known step went elsewhere than before
      }
      return TakeFrom(known);
    }
    const std::size_t hash = std::hash<std::string_view>{}(key);
    std::uint32_t node = FindKey(key, hash);
    if (node != kUntaken) {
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
      node = NewNode(key, hash, threads);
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
      case Phase::walk:
      case Phase::finish: {
        const std::uint32_t known = graph_.steps[graph_.nodes[at_].firstStep + took_].to;
        return known == kEnd || known == kCut;
      }
      case Phase::record:
        since_ += written;
        toldSince_ += told;
        last_ = {};
        last_.alone = false;
        Record(kEnd, ending);
        return true;
    }
  } catch (const std::bad_alloc&) {
    counts_.bytes = std::max(counts_.bytes, bounds_.maxBytes);
  }
  return true;
}

}  // namespace port::sim
