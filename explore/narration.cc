#include "explore/narration.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string>

#include "explore/json_text.h"
#include "ledger/account.h"

namespace explore {
namespace {

// Lines shown in words keep their fields apart without tabs.
std::string Shown(std::string_view line) {
  std::string shown;
  for (const char c : line) {
    if (c == '\t') {
      shown += "  ";
    } else {
      shown += c;
    }
  }
  return shown;
}

struct Narrator {
  std::vector<NarratedStep> steps;
  std::int64_t turn = -1;                         // whose step steps.back() is
  std::size_t mainStep = SIZE_MAX;                // the step of the main thread's last call
  std::int64_t locks = 0;                         // the highest lock number seen
  std::map<std::int64_t, std::int64_t> entered;   // thread -> the lock it took last
  std::map<std::int64_t, std::int32_t> accounts;  // lock -> its account, once known
  std::map<std::int64_t, std::int32_t> guarded;   // the same, with a lone balance's 0
  WrittenWatch watch;
  std::string partial;  // a line not yet ended
  std::string heard;    // every byte taken from watch, for a live telling to hand on

  // Opens a step only when the thread changes: calls by threads 0, 1, 1, 0 make three steps. The
  // reference returned holds only until the next step is added.
  NarratedStep& StepOf(std::int64_t thread) {
    if (thread != turn) {
      steps.push_back({thread, {}, {}, {}});
      turn = thread;
    }
    if (thread == 0) {
      mainStep = steps.size() - 1;
    }
    return steps.back();
  }

  // Only the main thread writes, between its calls into the layer: what is
  // new belongs to the step of its last call (it hands the turn on inside
  // a call, never between two).
  void TakeLines() {
    std::string text;
    TakeWritten(&watch, text);
    if (text.empty()) {
      return;
    }
    heard += text;
    NarratedStep& step = mainStep == SIZE_MAX ? StepOf(0) : steps[mainStep];
    partial += text;
    for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
      std::string line = partial.substr(0, end);
      if (line.ends_with('\r')) {
        line.pop_back();
      }
      step.actions.push_back("prints \"" + Shown(line) + "\"");
      step.lines.push_back(std::move(line));
      step.calls.push_back({'p', {}});
      partial.erase(0, end + 1);
    }
  }
};

Narrator* telling = nullptr;  // the narration of the run in progress

std::string Lock(std::int64_t lock) { return "lock " + std::to_string(lock); }

void OnCall(void* ctx, const port::sim::Step& call) {
  auto* const n = static_cast<Narrator*>(ctx);
  n->TakeLines();
  NarratedStep& step = n->StepOf(call.thread);
  std::vector<std::string>& a = step.actions;
  const std::string worker = ThreadName(call.other);
  // The calls that time the step (narration.h): a failed wait carries no end.
  std::vector<NarratedStep::Made>& made = step.calls;
  if (!call.ended.empty()) {
    made.push_back({'w', call.ended});
  }
  switch (call.call) {
    case port::sim::Call::create:
      a.push_back(call.other == 0 ? "cannot make a worker" : "makes " + worker);
      break;
    case port::sim::Call::resume:
      if (call.other != 0) {
        made.push_back({'r', {call.other}});
      }
      if (!a.empty() && a.back() == "makes " + worker) {
        a.back() = "makes and starts " + worker;
      } else {
        a.push_back("starts " + worker);
      }
      break;
    case port::sim::Call::close:
    case port::sim::Call::start:
      break;  // nothing another thread can see
    case port::sim::Call::waitOne:
      a.emplace_back(call.other != 0 ? "waits for its worker to end" : "waits, and the wait fails");
      break;
    case port::sim::Call::waitAny:
      a.emplace_back(call.other >= 0 ? "waits for a worker to end" : "waits, and the wait fails");
      break;
    case port::sim::Call::waitAll:
      a.emplace_back(call.other != 0 ? "waits for every worker to end"
                                     : "waits, and the wait fails");
      break;
    case port::sim::Call::enter:
      n->locks = std::max(n->locks, call.other);
      n->entered[call.thread] = call.other;
      made.push_back({'e', {call.other}});
      a.push_back("takes " + Lock(call.other));
      break;
    case port::sim::Call::leave:
      made.push_back({'l', {call.other}});
      a.push_back("leaves " + Lock(call.other));
      break;
    case port::sim::Call::sleep:
      made.push_back({'s', {call.other}});
      a.push_back("sleeps " + std::to_string(call.other) + " ms");
      break;
    case port::sim::Call::end:
      a.emplace_back("ends");
      break;
  }
}

// Told by the worker that holds the lock, after its sleep.
void OnHeld(const ledger::Update& update) {
  NarratedStep& step = telling->steps.back();
  step.held.push_back({update.read, update.written, update.account, true});
  step.calls.push_back({'h', {}});
  telling->guarded[telling->entered[step.thread]] = update.account;
  if (update.account != 0) {
    telling->accounts[telling->entered[step.thread]] = update.account;
  }
  std::vector<std::string>& a = step.actions;
  const std::string reads = "reads " + std::to_string(update.read);
  const std::string writes = "writes " + std::to_string(update.written);
  if (!a.empty() && a.back().starts_with("sleeps ")) {
    a.back() = reads + ", holds it " + a.back().substr(7) + ", " + writes;
  } else {
    a.push_back(reads + ", " + writes);
  }
}

// Told by a worker that updates the balance without a lock, once it wrote.
void OnUnguarded(const ledger::Update& update) {
  NarratedStep& step = telling->steps.back();
  step.held.push_back({update.read, update.written, update.account, false});
  step.calls.push_back({'h', {}});
  step.actions.push_back("reads " + std::to_string(update.read) + ", writes " +
                         std::to_string(update.written) + " (no lock)");
}

// A lock as the words name it: by its account where one is known, "the
// lock" where the run took only one, else by its number.
void NameLocks(Narrator& n) {
  for (NarratedStep& step : n.steps) {
    for (NarratedStep::Made& made : step.calls) {
      if (made.kind == 'e' || made.kind == 'l') {
        const auto account = n.guarded.find(made.operands[0]);
        made.operands[0] = account != n.guarded.end() ? account->second : -made.operands[0];
      }
    }
    for (std::string& action : step.actions) {
      for (const std::string_view word : {"takes ", "leaves "}) {
        if (!action.starts_with(word) || !action.substr(word.size()).starts_with("lock ")) {
          continue;
        }
        const std::string_view number = std::string_view(action).substr(word.size() + 5);
        std::int64_t lock = 0;
        std::from_chars(number.data(), number.data() + number.size(), lock);
        const auto account = n.accounts.find(lock);
        if (account != n.accounts.end()) {
          action = std::string(word) + "the lock of account " + std::to_string(account->second);
        } else if (n.locks <= 1) {
          action = std::string(word) + "the lock";
        }
      }
    }
  }
}

}  // namespace

void PutCalls(std::string& into, const std::vector<NarratedStep::Made>& calls) {
  into += '[';
  for (std::size_t i = 0; i < calls.size(); ++i) {
    into += i > 0 ? ",[\"" : "[\"";
    into += calls[i].kind;
    into += '"';
    for (const std::int64_t operand : calls[i].operands) {
      into += ',';
      into += std::to_string(operand);
    }
    into += ']';
  }
  into += ']';
}

void TellUnlockedRead() {
  if (telling != nullptr) {
    // Lines written before the read were written before it in time too.
    telling->TakeLines();
    telling->StepOf(0).calls.push_back({'u', {}});
  }
}

std::string ThreadName(std::int64_t thread) {
  return thread == 0 ? "main" : "worker " + std::to_string(thread);
}

std::vector<NarratedStep> Narrate(const ledger::Program& target, std::string_view input,
                                  const std::vector<std::uint32_t>& path) {
  Narrator n;
  telling = &n;
  port::sim::SetStepWatch(OnCall, &n);
  ledger::SetHeldWatch(OnHeld);
  ledger::SetUnguardedWatch(OnUnguarded);
  port::sim::Schedule schedule;
  schedule.path = path;
  schedule.ownThreads = false;  // no trace: the threads may take turns on this one
  schedule.mainReadsGuarded = target.mainReadsGuarded;  // as the search ran it
  FollowUnlockedReads(true);
  port::sim::Begin(schedule);
  RunOnMemory(target.run, input, &n.watch);
  port::sim::End();
  FollowUnlockedReads(false);
  ledger::SetHeldWatch(nullptr);
  ledger::SetUnguardedWatch(nullptr);
  port::sim::SetStepWatch(nullptr, nullptr);
  telling = nullptr;
  n.TakeLines();
  if (!n.partial.empty()) {
    n.partial += '\n';
    n.TakeLines();
  }
  NameLocks(n);
  return std::move(n.steps);
}

std::string StepsLegend(const std::vector<NarratedStep>& steps) {
  std::string legend =
      "one step each time a thread takes the turn; worker K applies transaction sn K";
  for (const NarratedStep& s : steps) {
    for (const std::string& a : s.actions) {
      // Narrate has already turned a sole lock into "the lock", so this text remains only in runs
      // with several locks.
      if (a.starts_with("takes lock ")) {
        return legend + ";\nlocks are numbered in the order they are first taken";
      }
    }
  }
  return legend;
}

// The index of the first step that differs, or SIZE_MAX when there is none. If one narration is
// the beginning of the other, it is the shorter length: 4 for 4 steps against 6.
std::size_t Parting(const std::vector<NarratedStep>& a, const std::vector<NarratedStep>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!(a[i] == b[i])) {
      return i;
    }
  }
  return a.size() == b.size() ? SIZE_MAX : n;
}

namespace {

// Appends words to text, wrapped before width with the lines after the
// first indented by indent.
void PutWrapped(std::string& text, const std::vector<std::string>& words, std::size_t indent) {
  constexpr std::size_t kWidth = 100;
  std::size_t column = indent;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string piece = words[i] + (i + 1 < words.size() ? "," : "");
    // The space and the comma count towards the width: at column 95 a piece of 4 still fits, one
    // of 5 moves to the next line. A piece wider than the line is not broken.
    if (i > 0 && column + 1 + piece.size() > kWidth) {
      text += '\n';
      text.append(indent, ' ');
      column = indent;
    } else if (i > 0) {
      text += ' ';
      ++column;
    }
    text += piece;
    column += piece.size();
  }
  text += '\n';
}

}  // namespace

// Compares the step with the one at the same place in outcome 1's narration; first is null when
// that narration has no step there.
std::string PartingNote(const NarratedStep& step, const NarratedStep* first) {
  const std::string there = "in its first schedule, ";
  if (first == nullptr) {
    return there + "the run has ended by now";
  }
  const std::string who = ThreadName(first->thread);
  if (first->thread != step.thread) {
    return there + who + " takes the turn here";
  }
  // j ends up as the number of leading actions both steps share.
  std::size_t j = 0;
  while (j < step.actions.size() && j < first->actions.size() &&
         step.actions[j] == first->actions[j]) {
    ++j;
  }
  if (j == step.actions.size() && j < first->actions.size()) {
    return there + who + " goes on, and " + first->actions[j];
  }
  // The reverse case: this step does everything the first one did and then more, so the first gave
  // up the turn earlier.
  if (j == first->actions.size() && j < step.actions.size()) {
    return there + who + " hands the turn on before it " + step.actions[j];
  }
  // The check on j guards the index when both steps list the same actions.
  return there + who + (j < first->actions.size() ? " " + first->actions[j] : "") + " instead";
}

namespace {

// How the outcome ends, when not quietly: as --full writes it.
void PutEnding(std::string& text, const RunOutput& output) {
  if (output.err.empty() && output.status == 0) {
    return;
  }
  text += "\n";
  if (!output.err.empty()) {
    text += "stderr: " + output.err;
    if (!output.err.ends_with('\n')) {
      text += '\n';
    }
  }
  if (output.status != 0) {
    text += "exit status: " + std::to_string(output.status) + "\n";
  }
}

}  // namespace

void PutExplanation(ledger::Output& out, std::string_view program, const Exploration& e,
                    std::size_t k, const std::vector<NarratedStep>& steps,
                    const std::vector<NarratedStep>& first, std::string_view note,
                    std::string_view decided) {
  const Outcome& o = e.outcomes[k];
  const std::uint64_t n = e.counted ? e.distinct : e.outcomes.size();
  std::string text = std::string(program) + ", outcome " + std::to_string(k + 1) + " of " +
                     CountText(n, e.moreDistinct) + (e.complete ? "" : " found") + " (" +
                     Counted(o.schedules, o.moreSchedules, "schedule") +
                     (o.schedules == 1 && !o.moreSchedules ? " gives" : " give") +
                     " it), told in the steps\nof the first of them, LEDGER_SIM_PATH=" +
                     port::sim::PathText(o.path) + ":\n" + StepsLegend(steps) + ".\n\n";
  const std::size_t parts = k == 0 ? SIZE_MAX : Parting(steps, first);
  std::size_t nameWidth = 4;
  for (const NarratedStep& s : steps) {
    nameWidth = std::max(nameWidth, ThreadName(s.thread).size());
  }
  const std::size_t numberWidth = std::to_string(steps.size()).size();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    std::string head(numberWidth - number.size() + 2, ' ');
    head += number + ". " + ThreadName(steps[i].thread);
    head.append(nameWidth - ThreadName(steps[i].thread).size() + 2, ' ');
    text += head;
    PutWrapped(text, steps[i].actions, head.size());
    if (i == parts) {
      text.append(numberWidth + 4, ' ');
      text += "^ here it parts from outcome 1: " +
              PartingNote(steps[i], i < first.size() ? &first[i] : nullptr) + "\n";
    }
  }
  text += decided;
  if (k == 0) {
    text +=
        n == 1 && !e.moreDistinct
            ? (e.complete ? "\nThis is the only outcome.\n" : "\nThis is the only outcome found.\n")
            : "\nThis is outcome 1, the first in order: the others part from it.\n";
  }
  if (!note.empty()) {
    text += std::string(note) + "\n";
  }
  PutEnding(text, o.output);
  ledger::Put(out, text);
}

struct LiveTelling::Story : Narrator {};

LiveTelling::LiveTelling() : story_(std::make_unique<Story>()) {
  telling = story_.get();
  port::sim::SetStepWatch(OnCall, story_.get());
  ledger::SetUnguardedWatch(OnUnguarded);
}

LiveTelling::~LiveTelling() {
  ledger::SetUnguardedWatch(nullptr);
  port::sim::SetStepWatch(nullptr, nullptr);
  telling = nullptr;
}

WrittenWatch* LiveTelling::Watch() { return &story_->watch; }

void LiveTelling::Held(const ledger::Update& update) { OnHeld(update); }

void LiveTelling::TakeWritten(void* ctx, std::string& into) {
  Story& n = *static_cast<LiveTelling*>(ctx)->story_;
  n.TakeLines();
  into += n.heard;
  n.heard.clear();
}

void LiveTelling::TakeTold(void* ctx, std::int64_t thread, std::string& into) {
  auto* const self = static_cast<LiveTelling*>(ctx);
  Story& n = *self->story_;
  self->locks_ = std::max(self->locks_, n.locks);
  // Locks are numbered in the order a run first takes them, which differs
  // between runs that meet in one state: a step's words name a lock only
  // by what the state decides, its account, learnt from the step's own
  // held update (taking a free lock, holding it and leaving it are one
  // step).
  NameLocks(n);
  n.accounts.clear();
  n.guarded.clear();
  into += std::to_string(thread);
  for (const NarratedStep& step : n.steps) {
    into += ",[";
    into += std::to_string(step.thread);
    into += ",[";
    for (std::size_t i = 0; i < step.actions.size(); ++i) {
      if (i > 0) {
        into += ',';
      }
      PutJsonString(into, step.actions[i]);
    }
    into += "],[";
    for (std::size_t i = 0; i < step.held.size(); ++i) {
      into += i > 0 ? ",[" : "[";
      into += std::to_string(step.held[i].read);
      into += ',';
      into += std::to_string(step.held[i].written);
      into += ']';
    }
    into += "],";
    PutCalls(into, step.calls);
    into += ']';
  }
  // The next point begins a step of its own, whoever goes on.
  n.steps.clear();
  n.turn = -1;
  n.mainStep = SIZE_MAX;
}

}  // namespace explore
