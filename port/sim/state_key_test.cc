// The state search's key, part by part: for each part, a small program on
// the layer whose outcomes the search gets right only with that part in the
// key. Each program reaches one state by two ways that leave every other
// part alike, and goes on differently from each; a key without the part
// takes the two for one, so the search loses the outcomes of one way or
// lends it those of the other. Every case is checked against every
// schedule run one by one, which needs no key at all.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "port/sim/thread_sim.h"
#include "port/thread.h"

namespace {

using port::ThreadHandle;

// What a run wrote: its threads append to it, one at a time (the layer runs
// one thread at a time), and the search takes it at every point.
std::string written;

void TakeWritten(void* /*ctx*/, std::string& into) {
  into += written;
  written.clear();
}

using Program = void (*)();

// Every output of every schedule, run one by one: each run replays the
// choices of the last up to its last choice with a thread left untried
// there, and takes the next thread there.
std::set<std::string> EveryScheduleOf(Program program) {
  std::set<std::string> outputs;
  std::vector<std::uint32_t> path;
  for (;;) {
    port::sim::Schedule schedule;
    schedule.path = path;
    schedule.ownThreads = false;
    port::sim::Begin(schedule);
    written.clear();
    program();
    const port::sim::Report report = port::sim::End();
    outputs.insert(written);
    std::size_t last = report.choices.size();
    while (last > 0 && report.choices[last - 1].taken + 1 == report.choices[last - 1].of) {
      --last;
    }
    if (last == 0) {
      return outputs;
    }
    path.clear();
    for (std::size_t i = 0; i + 1 < last; ++i) {
      path.push_back(report.choices[i].taken);
    }
    path.push_back(report.choices[last - 1].taken + 1);
  }
}

std::set<std::string> SearchedOutputsOf(Program program) {
  port::sim::BeginStateSearch({}, {TakeWritten, nullptr}, /*mainReadsGuarded=*/true);
  while (port::sim::BeginNextSearched()) {
    written.clear();
    program();
    port::sim::EndSearched("0");
  }
  const port::sim::OutcomeListing all = port::sim::ListSearched(1000);
  port::sim::EndStateSearch();
  EXPECT_EQ(all.outcomes, all.listed.size());
  std::set<std::string> outputs;
  for (const port::sim::SearchOutcome& o : all.listed) {
    EXPECT_EQ(o.ending, "0");
    outputs.insert(o.written);
  }
  return outputs;
}

// The search finds exactly the outputs of every schedule, and among them
// those that show the two ways going on differently.
void ExpectSearchFindsEveryOutput(Program program, const std::set<std::string>& telling) {
  const std::set<std::string> every = EveryScheduleOf(program);
  for (const std::string& output : telling) {
    EXPECT_EQ(every.count(output), 1u) << output << " is not an output of the program";
  }
  EXPECT_EQ(SearchedOutputsOf(program), every);
}

port::Lock guard;   // guards value
port::Lock side;    // the bystander's
port::Lock first;   // waited for on one way
port::Lock second;  // and on the other
std::int64_t value = 0;

// Two held updates that do not commute, each writing its letter: 0 doubled
// plus one, then plus one, is 2 ("pq"); the other way round it is 3 ("qp").
std::uint32_t DoubleAndOne(port::WorkerArg) {
  guard.Enter();
  written += 'p';
  value = value * 2 + 1;
  port::sim::NoteGuardedValue(value);
  guard.Leave();
  return 0;
}

std::uint32_t AddOne(port::WorkerArg) {
  guard.Enter();
  written += 'q';
  value = value + 1;
  port::sim::NoteGuardedValue(value);
  guard.Leave();
  return 0;
}

// A worker with points of its own, so that others can be switched out
// at theirs; it writes its letter (its argument) when it holds its lock.
std::uint32_t Bystander(port::WorkerArg letter) {
  side.Enter();
  written += static_cast<char>(letter);
  side.Leave();
  return 0;
}

std::uint32_t Nothing(port::WorkerArg) { return 0; }

ThreadHandle Start(port::WorkerProc proc, port::WorkerArg arg = 0) {
  const ThreadHandle h = port::CreateSuspended(proc, arg);
  port::Resume(h);
  return h;
}

TEST(StateKeyPart, LockValue_TwoUpdatesThatDoNotCommute) {
  // Both updates end in the same places; only the guarded value tells 2
  // from 3, which the main thread writes once it has waited for both.
  ExpectSearchFindsEveryOutput(
      [] {
        value = 0;
        const ThreadHandle c = Start(Bystander, 'c');
        const std::array<ThreadHandle, 2> updates = {Start(DoubleAndOne), Start(AddOne)};
        port::WaitAll(updates);
        guard.Enter();
        written += std::to_string(value);
        guard.Leave();
        port::WaitOne(c);
        port::CloseThread(c);
        port::CloseThread(updates[0]);
        port::CloseThread(updates[1]);
      },
      {"pq2c", "qp3c", "pqc2", "cqp3"});
}

// The main thread's first WaitAny on two workers that do nothing: 0 when
// the first had ended by then, 1 when only the second had. The result is
// in the key until its next wait, so what the main thread does on it in
// between must show in the key by then.
bool FirstEndsFirst(std::array<ThreadHandle, 2>& pair) {
  pair = {Start(Nothing), Start(Nothing)};
  const std::int64_t r = port::WaitAny(pair);
  written += std::to_string(r);
  return r == 0;
}

// The bystander's turn and the main thread's, in either order: the main
// thread waits for the bystander's lock once it has had a point of its own.
void MainWritesUnderSide(char letter) {
  port::SleepMs(0);  // a point of its own at the Enter that follows
  side.Enter();
  written += letter;
  side.Leave();
}

TEST(StateKeyPart, LockNoted_AValueWrittenIsNotTheValueBeforeAnyUpdate) {
  // value starts at 1, noted by no one. One way writes 0 over it and notes
  // it; the other leaves it. Both keys would say 0 without the note.
  ExpectSearchFindsEveryOutput(
      [] {
        value = 0;
        value = 1;
        const ThreadHandle c = Start(Bystander, 'c');
        std::array<ThreadHandle, 2> pair{};
        const bool zero = FirstEndsFirst(pair);
        guard.Enter();
        if (zero) {
          value = 0;
          port::sim::NoteGuardedValue(0);
        }
        guard.Leave();
        port::WaitAll(pair);
        MainWritesUnderSide('m');
        guard.Enter();
        written += std::to_string(value);
        guard.Leave();
        port::WaitOne(c);
        port::CloseThread(c);
        port::CloseThread(pair[0]);
        port::CloseThread(pair[1]);
      },
      {"0cm0", "1cm1", "0mc0", "1mc1"});
}

TEST(StateKeyPart, LockHolder_HeldOnOneWayAndFreeOnTheOther) {
  // One way lets guard go, the other holds it on while the main thread
  // writes; the bystander wants guard after its own lock.
  ExpectSearchFindsEveryOutput(
      [] {
        value = 0;
        const ThreadHandle c = Start([](port::WorkerArg) -> std::uint32_t {
          side.Enter();
          side.Leave();
          guard.Enter();
          written += 'c';
          guard.Leave();
          return 0;
        });
        std::array<ThreadHandle, 2> pair{};
        const bool letGo = FirstEndsFirst(pair);
        guard.Enter();
        if (letGo) {
          guard.Leave();
        } else {
          port::SleepMs(0);
        }
        port::WaitAll(pair);
        MainWritesUnderSide('m');
        if (!letGo) {
          guard.Leave();
        }
        port::WaitOne(c);
        port::CloseThread(c);
        port::CloseThread(pair[0]);
        port::CloseThread(pair[1]);
      },
      {"0cm", "0mc", "1mc"});
}

// Once the updates are done, a worker reads their value under guard,
// writes 0 over it, and still holding guard waits for first on an even
// value, for second on an odd one, while the main thread goes on: the only
// difference between the ways is the lock it waits for. Made after `idle`
// workers that are never released, the reader is the last thread in the
// key, and the lock it waits for is the last of its part.
void ReaderWaitsForTheLockTheValueNames(int idle) {
  std::vector<ThreadHandle> idlers;
  for (int i = 0; i < idle; ++i) {
    idlers.push_back(port::CreateSuspended(Nothing, 0));
  }
  value = 0;
  const std::array<ThreadHandle, 2> updates = {Start(DoubleAndOne), Start(AddOne)};
  port::WaitAll(updates);
  const ThreadHandle reader = Start([](port::WorkerArg) -> std::uint32_t {
    guard.Enter();
    const bool even = value % 2 == 0;
    value = 0;
    port::sim::NoteGuardedValue(0);
    port::SleepMs(0);  // a point of its own at the Enter that follows
    port::Lock& next = even ? first : second;
    next.Enter();
    written += even ? 'f' : 's';
    next.Leave();
    guard.Leave();
    return 0;
  });
  MainWritesUnderSide('m');
  port::WaitOne(reader);
  for (const ThreadHandle h : {updates[0], updates[1], reader}) {
    port::CloseThread(h);
  }
  for (const ThreadHandle h : idlers) {
    port::CloseThread(h);
  }
}

TEST(StateKeyPart, LockWaitedFor_OneWayWaitsForOneLockAndTheOtherForAnother) {
  ExpectSearchFindsEveryOutput([] { ReaderWaitsForTheLockTheValueNames(0); },
                               {"pqmf", "pqfm", "qpms", "qpsm"});
}

TEST(StateKeyPart, BusyCount_SeventyWorkersNotYetReleased) {
  // 70 workers with more to do: their count takes two bytes of the key,
  // and every part after it must still be whole.
  ExpectSearchFindsEveryOutput([] { ReaderWaitsForTheLockTheValueNames(70); },
                               {"pqmf", "pqfm", "qpms", "qpsm"});
}

TEST(StateKeyPart, Blocked_OneWayWaitsForAnyAndTheOtherForAll) {
  // The main thread reads the updates' value under guard, writes 0 over it,
  // and still holding guard waits for any of two bystanders on an even
  // value, for both on an odd one.
  ExpectSearchFindsEveryOutput(
      [] {
        value = 0;
        const std::array<ThreadHandle, 2> updates = {Start(DoubleAndOne), Start(AddOne)};
        port::WaitAll(updates);
        const std::array<ThreadHandle, 2> bystanders = {Start(Bystander, 'c'),
                                                        Start(Bystander, 'd')};
        guard.Enter();
        const bool even = value % 2 == 0;
        value = 0;
        port::sim::NoteGuardedValue(0);
        if (even) {
          port::WaitAny(bystanders);
        } else {
          port::WaitAll(bystanders);
        }
        written += 'm';
        guard.Leave();
        port::WaitAll(bystanders);
        for (const ThreadHandle h : updates) {
          port::CloseThread(h);
        }
        for (const ThreadHandle h : bystanders) {
          port::CloseThread(h);
        }
      },
      {"pqcmd", "pqcdm", "qpcdm"});
}

TEST(StateKeyPart, Calls_AWorkerBeforeItsFirstTurnAndBeforeItsSecond) {
  // The same worker waits for the same lock twice, the other worker at the
  // same place each time: only its count of calls tells the two apart.
  ExpectSearchFindsEveryOutput(
      [] {
        const std::array<ThreadHandle, 2> hs = {Start([](port::WorkerArg) -> std::uint32_t {
                                                  for (const char letter : {'x', 'y'}) {
                                                    side.Enter();
                                                    written += letter;
                                                    side.Leave();
                                                  }
                                                  return 0;
                                                }),
                                                Start(Bystander, 'c')};
        port::WaitAll(hs);
        port::CloseThread(hs[0]);
        port::CloseThread(hs[1]);
      },
      {"cxy", "xcy", "xyc"});
}

TEST(StateKeyPart, Released_AWorkerLetRunAndOneNot) {
  // One way lets a worker run, the other does not (a null handle: nothing
  // to release), and then waits again: the worker's own place is the same.
  ExpectSearchFindsEveryOutput(
      [] {
        const ThreadHandle c = Start(Bystander, 'c');
        const ThreadHandle d = port::CreateSuspended(Bystander, 'd');
        std::array<ThreadHandle, 2> pair{};
        const bool release = FirstEndsFirst(pair);
        port::Resume(release ? d : nullptr);
        port::WaitAll(pair);
        MainWritesUnderSide('m');
        port::WaitOne(c);
        if (release) {
          port::WaitOne(d);
        }
        port::CloseThread(d);
        port::CloseThread(c);
        port::CloseThread(pair[0]);
        port::CloseThread(pair[1]);
      },
      {"0cdm", "0mcd", "1cm", "1mc"});
}

TEST(StateKeyPart, WaitedOnHandles_TheLiveWorkerOfTheLastWaitIsOneOrAnother) {
  // The second WaitAny is on the worker that ended first and on d or e, by
  // the first's result: once it returns the two ways differ only in which
  // live worker the main thread holds, and waits for before it writes.
  ExpectSearchFindsEveryOutput(
      [] {
        const std::array<ThreadHandle, 2> live = {port::CreateSuspended(Bystander, 'd'),
                                                  port::CreateSuspended(Bystander, 'e')};
        std::array<ThreadHandle, 2> pair{};
        const bool onD = FirstEndsFirst(pair);
        port::Resume(live[0]);
        port::Resume(live[1]);
        const std::array<ThreadHandle, 2> next = {pair[onD ? 0 : 1], live[onD ? 0 : 1]};
        port::WaitAny(next);
        port::WaitOne(next[1]);
        written += 'm';
        port::WaitAll(live);
        port::WaitAll(pair);
        for (const ThreadHandle h : {pair[0], pair[1], live[0], live[1]}) {
          port::CloseThread(h);
        }
      },
      {"0dme", "0edm", "1emd", "1dem"});
}

TEST(StateKeyPart, WaitResult_TwoResultsThatLeadOnDifferently) {
  // Once both workers have ended, only the result says which ended first;
  // the main thread writes it as it returns and again after its next point.
  ExpectSearchFindsEveryOutput(
      [] {
        const ThreadHandle c = Start(Bystander, 'c');
        const std::array<ThreadHandle, 2> pair = {Start(Nothing), Start(Nothing)};
        const std::int64_t r = port::WaitAny(pair);
        written += std::to_string(r);
        MainWritesUnderSide(static_cast<char>('0' + r));
        port::WaitOne(c);
        port::WaitAll(pair);
        for (const ThreadHandle h : {c, pair[0], pair[1]}) {
          port::CloseThread(h);
        }
      },
      {"0c0", "00c", "1c1", "11c"});
}

TEST(StateKeyPart, CreatedSince_AWorkerThatEndedAndACreationThatFailed) {
  // Holding guard, the main thread makes a worker on an even value and
  // fails to (no procedure) on an odd one; once the worker has ended, the
  // count of workers made since the last wait is one either way.
  ExpectSearchFindsEveryOutput(
      [] {
        value = 0;
        const ThreadHandle c = Start(Bystander, 'c');
        const std::array<ThreadHandle, 2> updates = {Start(DoubleAndOne), Start(AddOne)};
        port::WaitAll(updates);
        guard.Enter();
        const bool even = value % 2 == 0;
        value = 0;
        port::sim::NoteGuardedValue(0);
        const ThreadHandle made = port::CreateSuspended(even ? Nothing : nullptr, 0);
        port::Resume(made);
        port::SleepMs(0);  // on both ways, nothing done since the last point
        guard.Leave();
        MainWritesUnderSide(made != nullptr && port::WaitOne(made) ? 'w' : 'n');
        for (const ThreadHandle h : {c, updates[0], updates[1], made}) {
          port::WaitOne(h);
          port::CloseThread(h);
        }
      },
      {"pqcw", "pqwc", "qpcn", "qpnc"});
}

TEST(StateKeyPart, EndedNotClosed_AHandleStillHeldIsWaitedForAgain) {
  // Holding guard, the main thread closes an ended worker on an even value
  // and keeps it on an odd one. Kept, a WaitAny on it and the bystander
  // returns at once; closed, the wait is on the bystander alone.
  ExpectSearchFindsEveryOutput(
      [] {
        value = 0;
        const std::array<ThreadHandle, 2> updates = {Start(DoubleAndOne), Start(AddOne)};
        const ThreadHandle c = port::CreateSuspended(Bystander, 'c');
        port::WaitAll(updates);
        guard.Enter();
        const bool even = value % 2 == 0;
        value = 0;
        port::sim::NoteGuardedValue(0);
        if (even) {
          port::CloseThread(updates[0]);
        } else {
          port::SleepMs(0);  // a call as the close is, and no point either
        }
        port::Resume(c);
        guard.Leave();
        const std::array<ThreadHandle, 2> kept = {updates[0], c};
        port::WaitAny(even ? std::span<const ThreadHandle>(&c, 1)
                           : std::span<const ThreadHandle>(kept));
        written += 'm';
        port::WaitOne(c);
        for (const ThreadHandle h : {c, updates[0], updates[1]}) {
          if (h != updates[0] || !even) {
            port::CloseThread(h);
          }
        }
      },
      {"pqcm", "qpcm", "qpmc"});
}

}  // namespace
