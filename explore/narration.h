// One schedule of a program told in words: its run replayed on the
// deterministic layer with the layer's step watch, the held updates' watch
// and the run's output watched, and cut into steps, one per hand-over: a
// step is what one thread did from getting the turn to handing it on.
//
// Example:
//   const std::vector<NarratedStep> steps = Narrate(target, input, outcome.path);
//   steps[0].thread == 0, steps[0].actions == {"prints \" Num:1 Original value:10000\"",
//                                              "makes and starts worker 1", ...}
//
// Workers are numbered from 1 in the order the main thread made them, the
// order of the transactions (sn) the programs give them.
#ifndef EXPLORE_NARRATION_H_
#define EXPLORE_NARRATION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "explore/exploration.h"
#include "ledger/account.h"
#include "ledger/output.h"

namespace explore {

struct NarratedStep {
  std::int64_t thread = 0;  // 0 the main thread, else the worker's number
  std::vector<std::string> actions;
  // The lines the step printed, as they are (without line ends).
  std::vector<std::string> lines;
  // The updates the step made: the balance each read, and wrote; the
  // account, by its number (0 for a single-account program's one balance);
  // and whether it held the account's lock (relay_ledger's take none).
  struct Held {
    std::int64_t read;
    std::int64_t written;
    std::int32_t account = 0;
    bool locked = true;
    bool operator==(const Held&) const = default;
  };
  std::vector<Held> held;
  // The step's calls that move or carry virtual time, in the order it made
  // them, for a page to keep each thread's clock along a path with the
  // layer's rules (port/sim/virtual_clock.cc): its kind, then operands.
  //   'e' lock  enters a lock      'l' lock  leaves it
  //   's' ms    sleeps             'r' K     releases worker K
  //   'w' K...  a wait returned for the ends of workers K...
  //   'u'       main reads the guarded balance without the lock
  //   'h'       makes the next of `held`   'p'  prints the next of `lines`
  // A lock is named by the account its held updates are of (0 for a
  // single-account program's one balance); one the step's own updates did
  // not name is -N, the run's N-th lock.
  struct Made {
    char kind;
    std::vector<std::int64_t> operands;
    bool operator==(const Made&) const = default;
  };
  std::vector<Made> calls = {};
  // The words, lines and updates: the calls only time them.
  bool operator==(const NarratedStep& o) const {
    return thread == o.thread && actions == o.actions && lines == o.lines && held == o.held;
  }
};

// Appends calls as a JSON list: [["e",1],["s",10],["w",2,3],...].
void PutCalls(std::string& into, const std::vector<NarratedStep::Made>& calls);

// Tells the run being narrated, if any, that the main thread read the
// guarded balance without the lock (the unlocked read watch calls it).
void TellUnlockedRead();

// The steps of the run of target's program on input along path (a path of
// the search, as in an outcome).
std::vector<NarratedStep> Narrate(const ledger::Program& target, std::string_view input,
                                  const std::vector<std::uint32_t>& path);

// "main" or "worker K".
std::string ThreadName(std::int64_t thread);

// What a reader needs to read steps: "one step each time a thread takes
// the turn; ..." (and how locks are numbered, when there are several that
// no account names).
std::string StepsLegend(const std::vector<NarratedStep>& steps);

// The first step at which two narrations differ; the shorter's size when
// one goes on where the other ended, SIZE_MAX when they are the same.
std::size_t Parting(const std::vector<NarratedStep>& a, const std::vector<NarratedStep>& b);

// What the other narration's step does where step parts from it (first:
// nullptr when that run has ended by then): "in its first schedule, main
// goes on, and makes worker 3".
std::string PartingNote(const NarratedStep& step, const NarratedStep* first);

// Writes outcome k (from 0, of e.outcomes) told in steps, numbered, with
// the step at which it parts from the first outcome's first schedule
// marked (first: that narration; empty for k = 0), then decided (the
// outcomes left after each step, decided.h), note if any (a line), and
// last how the outcome ends: its stderr line and exit status.
void PutExplanation(ledger::Output& out, std::string_view program, const Exploration& e,
                    std::size_t k, const std::vector<NarratedStep>& steps,
                    const std::vector<NarratedStep>& first, std::string_view note = {},
                    std::string_view decided = {});

// The words of the runs of a state search as they go, in Narrate's words,
// cut at every point the search passes: what a step of the search's graph
// did, kept as the step's told text (port/sim/state_search.h). The text of
// a step is the thread that took the turn, then its turns, one per thread
// that had it in turn: [thread, [actions...], [[read, written]...], calls]
// (calls as PutCalls writes them), each after a comma (so that "[" + text
// + "]" is a JSON list).
//
// One at a time: it holds the layer's step watch while it lives. The
// caller runs the program with Watch() as the run's written watch, hands
// TakeWritten and TakeTold to the search's probe (ctx: this), and calls
// Held from the held watch.
class LiveTelling {
 public:
  LiveTelling();
  ~LiveTelling();
  LiveTelling(const LiveTelling&) = delete;
  LiveTelling& operator=(const LiveTelling&) = delete;

  WrittenWatch* Watch();
  static void TakeWritten(void* ctx, std::string& into);
  static void TakeTold(void* ctx, std::int64_t thread, std::string& into);
  static void Held(const ledger::Update& update);
  // The most locks any run took: with one, the page says "the lock".
  std::int64_t Locks() const { return locks_; }

 private:
  struct Story;
  std::unique_ptr<Story> story_;
  std::int64_t locks_ = 0;
};

}  // namespace explore

#endif  // EXPLORE_NARRATION_H_
