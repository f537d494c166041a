#include "port/sim/outcomes.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace port::sim {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// Roughly what a hash-table entry costs beyond its key and value.
constexpr std::int64_t kEntryBytes = 48;

std::uint64_t Add(std::uint64_t a, std::uint64_t b, bool& saturated) {
  if (a > std::numeric_limits<std::uint64_t>::max() - b) {
    saturated = true;
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a + b;
}

// Lines in the order a reader expects: runs of digits compared as numbers,
// the rest byte by byte.
bool NaturalLess(std::string_view a, std::string_view b) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ie = i;
      std::size_t je = j;
      while (ie < a.size() && digit(a[ie])) {
        ++ie;
      }
      while (je < b.size() && digit(b[je])) {
        ++je;
      }
      std::string_view x = a.substr(i, ie - i);
      std::string_view y = b.substr(j, je - j);
      x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
      y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
      if (x.size() != y.size()) {
        return x.size() < y.size();
      }
      if (x != y) {
        return x < y;
      }
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) {
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    }
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

// What a path spells: the lines it writes, then its ending. A step's text is
// cut at its line ends, so that a line is one symbol however the run wrote
// it out; a piece of a line left at a step's end is a symbol too.
struct Symbol {
  std::string text;
  bool ending;
};

// The graph as an automaton on symbols: the graph's nodes, then a node for
// each symbol inside a step after its first, then the one accepting node.
struct Automaton {
  struct Arc {
    std::uint32_t symbol;  // kNone: writes nothing
    std::uint32_t to;
    std::uint32_t choice;  // kNone: no choice (inside a step, or the start's)
  };
  std::vector<Symbol> symbols;
  std::vector<std::uint32_t> firstArc;  // arcs of node n: [firstArc[n], firstArc[n + 1])
  std::vector<Arc> arcs;
  std::uint32_t accept = 0;
  std::vector<std::uint32_t> rank;   // a topological order of the nodes
  std::vector<std::uint32_t> order;  // the nodes by rank
  // The arcs again by what they write, for the sums over sets, which each
  // take one kind: node n's that write are edges[firstArc[n], silentFrom[n]),
  // those that write nothing the rest of its own, each kind in its order.
  struct Edge {
    std::uint32_t symbol;
    std::uint32_t to;
  };
  std::vector<Edge> edges;
  std::vector<std::uint32_t> silentFrom;

  std::int64_t Bytes() const {
    return static_cast<std::int64_t>(arcs.size() * sizeof(Arc) + firstArc.size() * 8 +
                                     edges.size() * sizeof(Edge) + silentFrom.size() * 4);
  }
};

Automaton Build(const StepGraph& g) {
  Automaton a;
  std::unordered_map<std::string, std::uint32_t> ids;
  const auto intern = [&](std::string_view text, bool ending) {
    std::string key(1, ending ? 'e' : 'l');
    key += text;
    const auto [at, added] = ids.try_emplace(key, static_cast<std::uint32_t>(a.symbols.size()));
    if (added) {
      a.symbols.push_back({std::string(text), ending});
    }
    return at->second;
  };
  // The symbols of each taken step, interned once: (step, symbols).
  const auto nodes = static_cast<std::uint32_t>(g.nodes.size());
  const auto taken = [](const StepGraph::Step& step) {
    return step.to != StepGraph::kUntaken && step.to != StepGraph::kCut;
  };
  std::vector<std::vector<std::uint32_t>> symbolsOf(g.written.size());
  for (std::size_t w = 0; w < g.written.size(); ++w) {
    for (const std::string_view piece : LinesWithEnds(*g.written[w])) {
      symbolsOf[w].push_back(intern(piece, false));
    }
  }
  std::vector<std::uint32_t> endingSymbol(g.endings.size());
  for (std::size_t e = 0; e < g.endings.size(); ++e) {
    endingSymbol[e] = intern(*g.endings[e], true);
  }
  const auto length = [&](const StepGraph::Step& step) {
    return symbolsOf[step.written].size() + (step.to == StepGraph::kEnd ? 1 : 0);
  };
  // A step of k symbols is a chain of k arcs through k - 1 nodes of its own,
  // numbered after the graph's; one that writes nothing is one arc.
  std::vector<std::uint32_t> arcsFrom(nodes, 0);
  std::uint32_t inner = 0;
  for (std::uint32_t n = 0; n < nodes; ++n) {
    const StepGraph::Node& node = g.nodes[n];
    for (std::uint32_t c = 0; c < node.of; ++c) {
      const StepGraph::Step& step = g.steps[node.firstStep + c];
      if (taken(step)) {
        ++arcsFrom[n];
        inner += static_cast<std::uint32_t>(std::max<std::size_t>(length(step), 1) - 1);
      }
    }
  }
  a.accept = nodes + inner;
  const std::uint32_t total = a.accept + 1;
  a.firstArc.assign(total + 1, 0);
  for (std::uint32_t n = 0; n < nodes; ++n) {
    a.firstArc[n + 1] = a.firstArc[n] + arcsFrom[n];
  }
  for (std::uint32_t n = nodes; n < total; ++n) {
    a.firstArc[n + 1] = a.firstArc[n] + (n < a.accept ? 1 : 0);
  }
  a.arcs.resize(a.firstArc[total]);
  std::uint32_t fresh = nodes;
  for (std::uint32_t n = 0; n < nodes; ++n) {
    const StepGraph::Node& node = g.nodes[n];
    std::uint32_t at = a.firstArc[n];
    for (std::uint32_t c = 0; c < node.of; ++c) {
      const StepGraph::Step& step = g.steps[node.firstStep + c];
      if (!taken(step)) {
        continue;
      }
      const std::uint32_t end = step.to == StepGraph::kEnd ? a.accept : step.to;
      const std::uint32_t choice = n == 0 ? kNone : c;
      const std::vector<std::uint32_t>& syms = symbolsOf[step.written];
      const std::size_t k = length(step);
      const auto symbol = [&](std::size_t i) {
        return i < syms.size() ? syms[i] : endingSymbol[step.ending];
      };
      if (k == 0) {
        a.arcs[at++] = {kNone, end, choice};
        continue;
      }
      std::uint32_t to = k == 1 ? end : fresh;
      a.arcs[at++] = {symbol(0), to, choice};
      for (std::size_t i = 1; i < k; ++i) {
        const std::uint32_t from = fresh++;
        to = i + 1 == k ? end : fresh;
        a.arcs[a.firstArc[from]] = {symbol(i), to, kNone};
      }
    }
  }

  a.edges.resize(a.arcs.size());
  a.silentFrom.resize(total);
  for (std::uint32_t n = 0; n < total; ++n) {
    std::uint32_t at = a.firstArc[n];
    for (const bool writes : {true, false}) {
      if (!writes) {
        a.silentFrom[n] = at;
      }
      for (std::uint32_t i = a.firstArc[n]; i < a.firstArc[n + 1]; ++i) {
        if ((a.arcs[i].symbol != kNone) == writes) {
          a.edges[at++] = {a.arcs[i].symbol, a.arcs[i].to};
        }
      }
    }
  }

  // A topological order (the graph has no cycle: every step moves a thread
  // on), by Kahn's method.
  std::vector<std::uint32_t> in(total, 0);
  for (const Automaton::Arc& arc : a.arcs) {
    ++in[arc.to];
  }
  std::vector<std::uint32_t> ready;
  for (std::uint32_t n = 0; n < total; ++n) {
    if (in[n] == 0) {
      ready.push_back(n);
    }
  }
  a.rank.assign(total, 0);
  a.order.reserve(total);
  std::uint32_t r = 0;
  while (!ready.empty()) {
    const std::uint32_t n = ready.back();
    ready.pop_back();
    a.rank[n] = r++;
    a.order.push_back(n);
    for (std::uint32_t i = a.firstArc[n]; i < a.firstArc[n + 1]; ++i) {
      if (--in[a.arcs[i].to] == 0) {
        ready.push_back(a.arcs[i].to);
      }
    }
  }
  return a;
}

// The automaton's states: sets of nodes closed under arcs that write
// nothing, each with its moves by symbol.
struct Sets {
  struct Move {
    std::uint32_t symbol;
    std::uint32_t to;
  };
  struct Set {
    std::vector<std::uint32_t> members;  // sorted
    std::vector<Move> moves;             // in the order outcomes are listed
    bool expanded = false;
  };
  std::vector<Set> sets;
  std::int64_t bytes = 0;

  // The set of these members, made if it is new: found by a hash of its
  // members in a table of ids, so that they are kept once, in the set.
  std::uint32_t Intern(std::vector<std::uint32_t>&& members) {
    const std::size_t hash = std::hash<std::string_view>{}(std::string_view(
        reinterpret_cast<const char*>(members.data()), members.size() * sizeof members[0]));
    if (2 * (sets.size() + 1) > slots_.size()) {
      Grow();
    }
    std::size_t at = hash & (slots_.size() - 1);
    for (; slots_[at] != kNone; at = (at + 1) & (slots_.size() - 1)) {
      if (hashes_[slots_[at]] == hash && sets[slots_[at]].members == members) {
        return slots_[at];
      }
    }
    const auto id = static_cast<std::uint32_t>(sets.size());
    slots_[at] = id;
    hashes_.push_back(hash);
    bytes += static_cast<std::int64_t>(members.size() * sizeof members[0]) + kEntryBytes + 64;
    sets.push_back({std::move(members), {}, false});
    return id;
  }

 private:
  void Grow() {
    slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), kNone);
    for (std::uint32_t id = 0; id < sets.size(); ++id) {
      std::size_t at = hashes_[id] & (slots_.size() - 1);
      while (slots_[at] != kNone) {
        at = (at + 1) & (slots_.size() - 1);
      }
      slots_[at] = id;
    }
  }

  std::vector<std::uint32_t> slots_;  // ids, by hash: open addressing, at most half full
  std::vector<std::size_t> hashes_;   // by id
};

// Sets keep their members in topological order, so that ways pass along
// them in one sweep; a member is found by its rank.
bool ByRank(const Automaton& a, std::uint32_t x, std::uint32_t y) { return a.rank[x] < a.rank[y]; }

// What Closure works in: marks by node and bits by rank, all clear between
// calls.
struct Scratch {
  explicit Scratch(std::size_t nodes) : mark(nodes, 0), bits(nodes / 64 + 1, 0), found(nodes) {}
  std::vector<char> mark;
  std::vector<std::uint64_t> bits;
  std::vector<std::uint32_t> found;  // room for every node, each once
};

// The nodes reachable from `nodes` by arcs that write nothing, `nodes`
// included, in topological order.
std::vector<std::uint32_t> Closure(const Automaton& a, const std::vector<std::uint32_t>& nodes,
                                   Scratch& scratch) {
  char* const mark = scratch.mark.data();
  std::uint32_t* const found = scratch.found.data();
  std::size_t kept = 0;
  for (const std::uint32_t n : nodes) {
    if (mark[n] == 0) {
      mark[n] = 1;
      found[kept++] = n;
    }
  }
  const Automaton::Edge* const edges = a.edges.data();
  for (std::size_t i = 0; i < kept; ++i) {
    const std::uint32_t n = found[i];
    for (std::uint32_t k = a.silentFrom[n]; k < a.firstArc[n + 1]; ++k) {
      const std::uint32_t to = edges[k].to;
      if (mark[to] == 0) {
        mark[to] = 1;
        found[kept++] = to;
      }
    }
  }
  // In order of rank by a bit per rank, read off word by word: a set is
  // mostly nodes close in rank, so this takes fewer steps than a sort.
  std::uint32_t low = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t high = 0;
  for (std::size_t i = 0; i < kept; ++i) {
    const std::uint32_t n = found[i];
    mark[n] = 0;
    const std::uint32_t r = a.rank[n];
    scratch.bits[r / 64] |= std::uint64_t{1} << (r % 64);
    low = std::min(low, r);
    high = std::max(high, r);
  }
  std::vector<std::uint32_t> closed(kept);  // no more: a set keeps it
  std::size_t at = 0;
  for (std::uint32_t w = low / 64; kept != 0 && w <= high / 64; ++w) {
    for (std::uint64_t word = scratch.bits[w]; word != 0; word &= word - 1) {
      closed[at++] = a.order[w * 64 + static_cast<std::uint32_t>(std::countr_zero(word))];
    }
    scratch.bits[w] = 0;
  }
  return closed;
}

void Expand(const Automaton& a, Sets& s, std::uint32_t id, Scratch& mark) {
  // The targets by symbol: a set's members write few distinct lines, so
  // each symbol's group is found by a look along them.
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> by;
  for (const std::uint32_t n : s.sets[id].members) {
    for (std::uint32_t i = a.firstArc[n]; i < a.silentFrom[n]; ++i) {
      const std::uint32_t symbol = a.edges[i].symbol;
      auto group =
          std::find_if(by.begin(), by.end(), [symbol](const auto& g) { return g.first == symbol; });
      if (group == by.end()) {
        group = by.insert(by.end(), {symbol, {}});
      }
      group->second.push_back(a.edges[i].to);
    }
  }
  std::vector<Sets::Move> moves;
  for (auto& [symbol, targets] : by) {
    moves.push_back({symbol, s.Intern(Closure(a, targets, mark))});
  }
  std::sort(moves.begin(), moves.end(), [&a](const Sets::Move& x, const Sets::Move& y) {
    const Symbol& p = a.symbols[x.symbol];
    const Symbol& q = a.symbols[y.symbol];
    if (p.ending != q.ending) {
      return p.ending;  // an output that ends comes before those that go on
    }
    return NaturalLess(p.text, q.text);
  });
  s.bytes += static_cast<std::int64_t>(moves.size() * sizeof(Sets::Move));
  s.sets[id].moves = std::move(moves);
  s.sets[id].expanded = true;
}

// The first schedule that spells a word: a walk of (node, symbols read) in
// the order of choices, each pair tried once. The graph has no cycle, so
// the first way found to each pair is the least in the order of choices.
// The pairs that failed are marked with the word's stamp, in one table
// kept from word to word, so that a word costs only the pairs it tries.
//
// Words come mostly in the order of listing, each sharing most of its
// lines with the one before, and until the walk first reads past what two
// words share it goes the same way for both, failing the same pairs: so it
// keeps where it was when it first read each further symbol, and the next
// word goes on from there.
class PathFinder {
 public:
  explicit PathFinder(const Automaton& a) : a_(a), nodes_(a.rank.size()) {}

  std::vector<std::uint32_t> First(const std::vector<std::uint32_t>& word) {
    if (nodes_ * (word.size() + 1) > failed_.size()) {
      failed_.resize(nodes_ * (word.size() + 1), 0);  // by read, then node: marks kept
    }
    if (stamp_ == kNone - 1) {
      std::fill(failed_.begin(), failed_.end(), 0);
      stamp_ = 0;
    }
    ++stamp_;
    std::size_t shared = 0;
    while (shared < word.size() && shared < last_.size() && word[shared] == last_[shared]) {
      ++shared;
    }
    last_ = word;
    // Where the last word's walk first read `shared` symbols: always
    // there, as its path read them all.
    shared = std::min(shared, kept_ - 1);
    kept_ = shared + 1;
    const Resume& from = resumes_[shared];
    stack_.assign(from.stack.begin(), from.stack.end());
    failures_.resize(from.failures);
    for (const std::size_t at : failures_) {
      failed_[at] = stamp_;
    }
    while (!stack_.empty()) {
      Visit& v = stack_.back();
      if (v.node == a_.accept) {
        std::vector<std::uint32_t> path;
        path.reserve(stack_.size());
        for (const Visit& on : stack_) {
          if (on.choice != kNone) {
            path.push_back(on.choice);
          }
        }
        return path;
      }
      if (v.arc == a_.firstArc[v.node + 1]) {
        failed_[At(v.node, v.read)] = stamp_;
        failures_.push_back(At(v.node, v.read));
        stack_.pop_back();
        continue;
      }
      const Automaton::Arc& arc = a_.arcs[v.arc++];
      std::uint32_t read = v.read;
      if (arc.symbol != kNone) {
        if (read >= word.size() || word[read] != arc.symbol) {
          continue;
        }
        ++read;
      }
      if ((arc.to == a_.accept && read != word.size()) || failed_[At(arc.to, read)] == stamp_) {
        continue;
      }
      stack_.push_back({arc.to, read, arc.to == a_.accept ? 0 : a_.firstArc[arc.to], arc.choice});
      if (read == kept_) {
        if (resumes_.size() == kept_) {
          resumes_.emplace_back();
        }
        resumes_[kept_].stack.assign(stack_.begin(), stack_.end());
        resumes_[kept_].failures = failures_.size();
        ++kept_;
      }
    }
    return {};
  }

 private:
  struct Visit {
    std::uint32_t node;
    std::uint32_t read;
    std::uint32_t arc;
    std::uint32_t choice;  // the arc's that led here
  };
  // The walk as it was when it first read k symbols of the last word: its
  // stack and how many of its failures it had met.
  struct Resume {
    std::vector<Visit> stack;
    std::size_t failures = 0;
  };
  std::size_t At(std::uint32_t node, std::uint32_t read) const { return read * nodes_ + node; }

  const Automaton& a_;
  std::size_t nodes_;
  std::vector<std::uint32_t> failed_;  // by (read, node): the stamp of the word it failed
  std::uint32_t stamp_ = 0;
  std::vector<Visit> stack_;
  std::vector<std::uint32_t> last_;
  std::vector<std::size_t> failures_;  // the last word's, in the order met
  std::vector<Resume> resumes_{{{{0, 0, a_.firstArc[0], kNone}}, 0}};  // by symbols read
  std::size_t kept_ = 1;  // resumes_[0, kept_) are the last word's
};

// The ways to each member of a set, for outcomes that share what they wrote
// so far: computed once per set on the way, and passed on by each move.
struct Ways {
  std::vector<std::uint64_t> count;  // by member
  bool saturated = false;
};

std::size_t IndexIn(const Automaton& a, const std::vector<std::uint32_t>& members,
                    std::uint32_t node) {
  return static_cast<std::size_t>(
      std::lower_bound(members.begin(), members.end(), node,
                       [&a](std::uint32_t x, std::uint32_t y) { return ByRank(a, x, y); }) -
      members.begin());
}

// The ways into the members of `to` by a move on symbol from the members of
// `from` (none for the start), passed on along the arcs that write nothing
// in one sweep, members being in topological order. dense is all zeros, by
// node, and is left so.
Ways Move(const Automaton& a, const std::vector<std::uint32_t>* from, const Ways* ways,
          std::uint32_t symbol, const std::vector<std::uint32_t>& to,
          std::vector<std::uint64_t>& dense) {
  Ways next;
  if (from == nullptr) {
    dense[0] = 1;
  } else {
    next.saturated = ways->saturated;
    for (std::size_t i = 0; i < from->size(); ++i) {
      const std::uint64_t c = ways->count[i];
      if (c == 0) {
        continue;
      }
      const std::uint32_t node = (*from)[i];
      for (std::uint32_t n = a.firstArc[node]; n < a.silentFrom[node]; ++n) {
        if (a.edges[n].symbol == symbol) {
          std::uint64_t& into = dense[a.edges[n].to];
          into = Add(into, c, next.saturated);
        }
      }
    }
  }
  next.count.resize(to.size());
  for (std::size_t i = 0; i < to.size(); ++i) {
    const std::uint32_t node = to[i];
    const std::uint64_t c = dense[node];
    next.count[i] = c;
    dense[node] = 0;
    if (c == 0) {
      continue;
    }
    for (std::uint32_t n = a.silentFrom[node]; n < a.firstArc[node + 1]; ++n) {
      std::uint64_t& into = dense[a.edges[n].to];
      into = Add(into, c, next.saturated);
    }
  }
  return next;
}

// Where the walk comes to a set with one outcome from it, the rest of every
// word through it is that outcome's, and so are the ways on from each of
// its members: one sweep back along that rest finds them for all the words
// that come there, and each of those then costs a sum over the members of
// the set it came from, in place of a move at each line left.
struct Rest {
  std::vector<std::uint32_t> word;    // the symbols after the move's own
  std::vector<std::uint32_t> member;  // the moving set's members with a way on, by index
  std::vector<std::uint64_t> ways;    // the ways on from each, through the move

  // The schedules of the outcome, by the ways into the moving set's members.
  std::uint64_t Schedules(const std::vector<std::uint64_t>& into) const {
    std::uint64_t schedules = 0;
    for (std::size_t i = 0; i < member.size(); ++i) {
      schedules += into[member[i]] * ways[i];
    }
    return schedules;
  }
};

// The rests met by the walk, each kept for the words that come after it.
// Counts cannot pass 64 bits here: the caller asks only where no count of
// paths from the start does, and every way counted is part of one.
class Rests {
 public:
  // Keeping at most `room` bytes of them.
  Rests(std::size_t nodes, std::int64_t room) : room_(room), on_(nodes, 0), next_(nodes, 0) {}

  std::int64_t Bytes() const { return bytes_; }

  // The rest after move `move` of set `from`, whose target has one outcome
  // (outcomes: by set); nullptr once there is no room to keep it.
  const Rest* Of(const Automaton& a, const Sets& s, const std::vector<std::uint64_t>& outcomes,
                 std::uint32_t from, std::size_t move) {
    const std::uint64_t key = (std::uint64_t{from} << 32) | move;
    if (const auto at = kept_.find(key); at != kept_.end()) {
      return &at->second;
    }
    if (full_) {
      return nullptr;
    }
    // The sets along the rest, and the symbols into each.
    Rest rest;
    const Sets::Move& first = s.sets[from].moves[move];
    std::vector<std::uint32_t> sets{first.to};
    for (std::uint32_t symbol = first.symbol; !a.symbols[symbol].ending;) {
      const std::vector<Sets::Move>& moves = s.sets[sets.back()].moves;
      const Sets::Move& on = *std::find_if(
          moves.begin(), moves.end(), [&](const Sets::Move& m) { return outcomes[m.to] != 0; });
      rest.word.push_back(on.symbol);
      sets.push_back(on.to);
      symbol = on.symbol;
    }
    const std::vector<std::uint32_t>& members = s.sets[from].members;
    const auto cost =
        static_cast<std::int64_t>(rest.word.size() * 4 + members.size() * 12 + sizeof(Rest)) +
        kEntryBytes;
    if (bytes_ + cost > room_) {
      full_ = true;
      return nullptr;
    }
    // The ways on from each member of each set, from the last set (the
    // accepting node alone) back: by the set's symbol on, or by arcs that
    // write nothing to members after it.
    next_[a.accept] = 1;
    for (std::size_t k = sets.size() - 1; k-- > 0;) {
      const std::vector<std::uint32_t>& at = s.sets[sets[k]].members;
      const std::uint32_t symbol = rest.word[k];
      for (auto n = at.rbegin(); n != at.rend(); ++n) {
        std::uint64_t ways = 0;
        for (std::uint32_t i = a.firstArc[*n]; i < a.silentFrom[*n]; ++i) {
          if (a.edges[i].symbol == symbol) {
            ways += next_[a.edges[i].to];
          }
        }
        for (std::uint32_t i = a.silentFrom[*n]; i < a.firstArc[*n + 1]; ++i) {
          ways += on_[a.edges[i].to];
        }
        on_[*n] = ways;
      }
      Clear(s.sets[sets[k + 1]].members, next_);
      std::swap(on_, next_);
    }
    for (std::size_t m = 0; m < members.size(); ++m) {
      std::uint64_t ways = 0;
      const std::uint32_t n = members[m];
      for (std::uint32_t i = a.firstArc[n]; i < a.silentFrom[n]; ++i) {
        if (a.edges[i].symbol == first.symbol) {
          ways += next_[a.edges[i].to];
        }
      }
      if (ways != 0) {
        rest.member.push_back(static_cast<std::uint32_t>(m));
        rest.ways.push_back(ways);
      }
    }
    Clear(s.sets[sets.front()].members, next_);
    bytes_ +=
        static_cast<std::int64_t>(rest.word.size() * 4 + rest.member.size() * 12 + sizeof(Rest)) +
        kEntryBytes;
    return &kept_.emplace(key, std::move(rest)).first->second;
  }

 private:
  static void Clear(const std::vector<std::uint32_t>& nodes, std::vector<std::uint64_t>& by) {
    for (const std::uint32_t n : nodes) {
      by[n] = 0;
    }
  }

  std::unordered_map<std::uint64_t, Rest> kept_;
  std::int64_t room_;
  std::int64_t bytes_ = 0;
  bool full_ = false;
  std::vector<std::uint64_t> on_;    // by node: ways on from the set being swept
  std::vector<std::uint64_t> next_;  // by node: from the set after it
};

// What the outcomes show at each place: every set reached after k lines
// contributes the lines of its moves to place k. A set can be reached
// after different numbers of lines, so the walk is over (set, place).
std::vector<LinesAt> LinesByPlace(const Automaton& a, const Sets& s, std::uint32_t start) {
  std::vector<LinesAt> places;
  std::vector<std::unordered_set<std::uint32_t>> seenLines;
  std::unordered_set<std::uint64_t> visited;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> todo{{start, 0}};  // (set, place)
  visited.insert(start);
  while (!todo.empty()) {
    const auto [id, place] = todo.back();
    todo.pop_back();
    for (const Sets::Move& m : s.sets[id].moves) {
      if (a.symbols[m.symbol].ending) {
        continue;
      }
      if (places.size() <= place) {
        places.resize(place + 1);
        seenLines.resize(place + 1);
      }
      LinesAt& at = places[place];
      if (seenLines[place].insert(m.symbol).second) {
        if (at.lines.size() < LinesAt::kLinesKept) {
          at.lines.push_back(a.symbols[m.symbol].text);
        } else {
          at.more = true;
        }
      }
      if (visited.insert((std::uint64_t{place + 1} << 32) | m.to).second) {
        todo.emplace_back(m.to, place + 1);
      }
    }
  }
  for (LinesAt& at : places) {
    std::sort(at.lines.begin(), at.lines.end(), NaturalLess);
  }
  return places;
}

// The place of sought in the order of listing: the outcomes before it are
// those through the moves before its own at each set on its way.
void Find(const Automaton& a, const Sets& s, std::uint32_t start,
          const std::vector<std::uint64_t>& ways, const Sought& sought, Rests* rests,
          PathFinder& firstPaths, std::vector<std::uint64_t>& dense, Found& into) {
  std::string_view rest = sought.written;
  std::uint32_t at = start;
  std::uint64_t before = 0;
  std::vector<std::uint32_t> word;
  Ways w = Move(a, nullptr, nullptr, kNone, s.sets[start].members, dense);
  const Rest* after = nullptr;  // once the word comes to a set with one outcome
  std::uint64_t schedules = 0;  // then
  for (;;) {
    const Sets::Set& set = s.sets[at];
    const Sets::Move* taken = nullptr;
    for (const Sets::Move& m : set.moves) {
      const Symbol& sym = a.symbols[m.symbol];
      if (sym.ending ? rest.empty() && sym.text == sought.ending : rest.starts_with(sym.text)) {
        taken = &m;
        break;
      }
      before += ways[m.to];
    }
    if (taken == nullptr) {
      return;
    }
    word.push_back(taken->symbol);
    if (after == nullptr && rests != nullptr && ways[taken->to] == 1 &&
        (after = rests->Of(a, s, ways, at, static_cast<std::size_t>(taken - set.moves.data()))) !=
            nullptr) {
      schedules = after->Schedules(w.count);
    }
    if (after == nullptr) {
      w = Move(a, &set.members, &w, taken->symbol, s.sets[taken->to].members, dense);
    }
    if (a.symbols[taken->symbol].ending) {
      into.found = true;
      into.at = before;
      into.outcome.written = sought.written;
      into.outcome.ending = sought.ending;
      into.outcome.schedules =
          after != nullptr ? schedules : w.count[IndexIn(a, s.sets[taken->to].members, a.accept)];
      into.outcome.saturated = after == nullptr && w.saturated;
      into.outcome.path = firstPaths.First(word);
      return;
    }
    rest.remove_prefix(a.symbols[taken->symbol].text.size());
    at = taken->to;
  }
}

}  // namespace

std::vector<std::string_view> LinesWithEnds(std::string_view out) {
  std::vector<std::string_view> lines;
  while (!out.empty()) {
    const std::size_t end = out.find('\n');
    const std::size_t n = end == std::string_view::npos ? out.size() : end + 1;
    lines.push_back(out.substr(0, n));
    out.remove_prefix(n);
  }
  return lines;
}

bool ListedBefore(const SearchOutcome& a, const SearchOutcome& b) {
  std::string_view x = a.written;
  std::string_view y = b.written;
  const auto nextLine = [](std::string_view& text) {
    const std::size_t end = text.find('\n');
    const std::size_t n = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(0, n);
    text.remove_prefix(n);
    return line;
  };
  while (!x.empty() && !y.empty()) {
    const std::string_view p = nextLine(x);
    const std::string_view q = nextLine(y);
    if (p != q) {
      return NaturalLess(p, q);
    }
  }
  if (x.empty() != y.empty()) {
    return x.empty();  // an output that ends comes before those that go on
  }
  return NaturalLess(a.ending, b.ending);
}

OutcomeListing ListOutcomes(const StepGraph& graph, std::size_t list, std::int64_t maxBytes,
                            std::span<const Sought> sought, const ListingHooks& hooks) {
  OutcomeListing listing;
  listing.found.resize(sought.size());
  try {
    const Automaton a = Build(graph);
    Sets s;
    Scratch mark(a.rank.size());
    const std::uint32_t start = s.Intern(Closure(a, {0}, mark));
    const auto bytes = [&] { return a.Bytes() + s.bytes; };

    // Every set reachable, expanded in the order of listing, and the
    // outcomes from each counted once all its moves' are.
    std::vector<std::uint64_t> ways;
    std::vector<bool> saturated;
    std::vector<bool> counted;
    struct Frame {
      std::uint32_t set;
      std::size_t move;
    };
    std::vector<Frame> stack{{start, 0}};
    std::uint64_t expanded = 0;
    while (!stack.empty() && listing.complete) {
      Frame& f = stack.back();
      if (!s.sets[f.set].expanded) {
        Expand(a, s, f.set, mark);
        ++expanded;
        if (bytes() > maxBytes ||
            (hooks.room != nullptr && !hooks.room(hooks.ctx, expanded, bytes()))) {
          listing.complete = false;
          break;
        }
      }
      if (ways.size() < s.sets.size()) {
        ways.resize(s.sets.size(), 0);
        saturated.resize(s.sets.size(), false);
        counted.resize(s.sets.size(), false);
      }
      const Sets::Set& set = s.sets[f.set];
      if (f.move == set.moves.size()) {
        std::uint64_t total =
            std::find(set.members.begin(), set.members.end(), a.accept) != set.members.end();
        bool sat = false;
        for (const Sets::Move& m : set.moves) {
          total = Add(total, ways[m.to], sat);
          sat = sat || saturated[m.to];
        }
        ways[f.set] = total;
        saturated[f.set] = sat;
        counted[f.set] = true;
        stack.pop_back();
        continue;
      }
      const std::uint32_t to = set.moves[f.move++].to;
      if (!counted[to]) {
        stack.push_back({to, 0});
      }
    }
    listing.peakBytes = bytes();

    // All the paths of the graph to an end.
    std::vector<std::uint64_t> paths(a.rank.size(), 0);
    std::vector<bool> pathsSaturated(a.rank.size(), false);
    paths[0] = 1;
    for (const std::uint32_t n : a.order) {
      for (std::uint32_t i = a.firstArc[n]; i < a.firstArc[n + 1]; ++i) {
        const std::uint32_t to = a.arcs[i].to;
        bool sat = pathsSaturated[n] || pathsSaturated[to];
        paths[to] = Add(paths[to], paths[n], sat);
        pathsSaturated[to] = sat;
      }
    }
    listing.schedules = paths[a.accept];
    listing.moreSchedules = pathsSaturated[a.accept];

    // The rests of words, where every outcome is counted and no count of
    // paths from the start passes 64 bits, so that none of theirs can.
    const bool exact = listing.complete && std::find(pathsSaturated.begin(), pathsSaturated.end(),
                                                     true) == pathsSaturated.end();
    Rests rests(a.rank.size(), maxBytes - bytes());
    PathFinder firstPaths(a);
    std::vector<std::uint64_t> dense(a.rank.size(), 0);
    if (listing.complete) {
      listing.outcomes = ways[start];
      listing.moreOutcomes = saturated[start];
      if (listing.moreOutcomes || listing.outcomes > list || hooks.lines) {
        listing.lines = LinesByPlace(a, s, start);  // what the listed ones cannot say
      }
      for (std::size_t i = 0; i < sought.size() && !listing.moreOutcomes; ++i) {
        Find(a, s, start, ways, sought[i], exact ? &rests : nullptr, firstPaths, dense,
             listing.found[i]);
      }
    }

    // The first outcomes, in order: paths through the sets expanded.
    std::vector<std::uint32_t> word;
    struct Step {
      std::uint32_t set;
      std::size_t move;
      Ways ways;
    };
    std::size_t given = 0;
    // The outcome that word spells, listed: false stops the listing.
    const auto give = [&](std::uint64_t schedules, bool sat) {
      SearchOutcome o;
      std::size_t length = 0;
      for (std::size_t i = 0; i + 1 < word.size(); ++i) {
        length += a.symbols[word[i]].text.size();
      }
      o.written.reserve(length);
      for (std::size_t i = 0; i + 1 < word.size(); ++i) {
        o.written += a.symbols[word[i]].text;
      }
      o.ending = a.symbols[word.back()].text;
      o.schedules = schedules;
      o.saturated = sat;
      o.path = firstPaths.First(word);
      ++given;
      if (hooks.take == nullptr) {
        listing.listed.push_back(std::move(o));
        return true;
      }
      return hooks.take(hooks.ctx, listing, std::move(o));
    };
    std::vector<Step> walk;
    walk.push_back({start, 0, Move(a, nullptr, nullptr, kNone, s.sets[start].members, dense)});
    while (!walk.empty() && given < list) {
      Step& f = walk.back();
      const Sets::Set& set = s.sets[f.set];
      if (!set.expanded || f.move == set.moves.size()) {
        walk.pop_back();
        if (!walk.empty()) {
          word.pop_back();
        }
        continue;
      }
      const std::size_t moved = f.move++;
      const Sets::Move m = set.moves[moved];
      word.push_back(m.symbol);
      const Rest* rest = exact && ways[m.to] == 1 ? rests.Of(a, s, ways, f.set, moved) : nullptr;
      if (rest != nullptr) {
        const std::uint64_t schedules = rest->Schedules(f.ways.count);
        word.insert(word.end(), rest->word.begin(), rest->word.end());
        if (!give(schedules, false)) {
          break;
        }
        word.resize(word.size() - rest->word.size() - 1);
        continue;
      }
      Ways next = Move(a, &set.members, &f.ways, m.symbol, s.sets[m.to].members, dense);
      if (a.symbols[m.symbol].ending) {
        if (!give(next.count[IndexIn(a, s.sets[m.to].members, a.accept)], next.saturated)) {
          break;
        }
        word.pop_back();
        continue;
      }
      walk.push_back({m.to, 0, std::move(next)});
    }
    listing.peakBytes = bytes() + rests.Bytes();
  } catch (const std::bad_alloc&) {
    listing.complete = false;
  }
  return listing;
}

}  // namespace port::sim
