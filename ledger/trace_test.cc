/*
 * Drives the trace through its public hooks and checks what comes out, either byte for byte or as
 * events parsed back from the JSON. Tests on the in-memory sink share the globals below: the sink
 * appends to a string and counts its calls, and the clock stands still until a test moves it.
 * Worker tests follow the order that the hooks need: begin, create, note the release, resume,
 * wait, close the handle, end. The last group starts the trace through LEDGER_TRACE instead and
 * looks at the console's error text or at the file on disk.
 */
#include "ledger/trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "ledger/account.h"
#include "ledger/testing/memory_console.h"
#include "ledger/testing/trace_events.h"
#include "port/testing/fault_script.h"

namespace {

namespace trace = ledger::trace;
using ledger::test::EventsNamed;
using ledger::test::MemoryConsole;
using ledger::test::ParseTrace;
using ledger::test::TraceEvent;

// A trace written to memory, on a clock that the test sets.
std::string written;
std::int64_t writes = 0;
// Atomic because traced workers read the clock on their own threads, through TestClock, while the
// test's thread owns its value.
std::atomic<std::int64_t> clockNs{0};

// Appends without clearing, so two traces begun in one test stand one after the other in the
// string. The result 0 tells the trace that the write succeeded.
int WriteMemory(void*, const char* data, std::size_t n) {
  written.append(data, n);
  ++writes;
  return 0;
}

// Any result other than 0 counts as a failed write. The call is still counted, so a test can see
// whether the trace tried again.
int WriteNothing(void*, const char*, std::size_t) {
  ++writes;
  return EIO;
}

std::int64_t TestClock() { return clockNs.load(); }

// A bare function of the time is no trace clock: one that counts another
// unit (milliseconds, say) has to be named as nanoseconds to be passed.
static_assert(!std::is_convertible_v<std::int64_t (*)(), trace::NsClock>);

// Uses EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that returns a
// value. After a parse error the caller goes on with whatever the vector holds, so callers check
// sizes before they index.
std::vector<TraceEvent> Parsed(const std::string& text) {
  std::vector<TraceEvent> events;
  std::string error;
  EXPECT_TRUE(ParseTrace(text, events, error)) << error << "\n" << text;
  return events;
}

// The trace's session and the globals above outlive a test, so each test resets the globals first
// and ends its trace last. Ending it in TearDown also covers a test that a fatal assertion left
// early; after a normal end the second call does nothing.
class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    written.clear();
    writes = 0;
    clockNs = 0;
  }
  void TearDown() override { trace::End(); }

  static void BeginInMemory() {
    trace::Begin(WriteMemory, nullptr, "test_ledger", trace::NsClock{TestClock});
  }
};

TEST_F(Trace, IsOneJsonObjectOfEventsNamingTheProcessAndTheMainLane) {
  BeginInMemory();
  clockNs = 1234;
  trace::Line(1, 10100);
  clockNs = 5000;
  trace::Line(2, -5);
  trace::End();
  // Compares the whole text, so the order of keys, the separators and the closing line are all
  // pinned down. The clock's 1234 ns must appear as 1.234 and 5000 ns as 5.000, with three
  // decimals even when they are zeros.
  EXPECT_EQ(written,
            "{\"traceEvents\":[\n"
            "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":1,\"tid\":0,"
            "\"args\":{\"name\":\"test_ledger\"}},\n"
            "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":0,"
            "\"args\":{\"name\":\"main\"}},\n"
            "{\"name\":\"line\",\"ph\":\"i\",\"s\":\"t\",\"ts\":1.234,\"pid\":1,\"tid\":0,"
            "\"args\":{\"sn\":1,\"balance\":10100}},\n"
            "{\"name\":\"line\",\"ph\":\"i\",\"s\":\"t\",\"ts\":5.000,\"pid\":1,\"tid\":0,"
            "\"args\":{\"sn\":2,\"balance\":-5}}\n"
            "]}\n");
  Parsed(written);
}

TEST_F(Trace, TimesAreMicrosecondsToTheNanosecond) {
  struct Case {
    std::int64_t ns;
    const char* ts;
  };
  // The last case shows that nothing overflows on the way: 9223372036854775807 ns splits into
  // 9223372036854775 whole microseconds and a remainder of 807.
  const Case cases[] = {
      {0, "0.000"},
      {1, "0.001"},
      {999, "0.999"},
      {1000, "1.000"},
      {1234567, "1234.567"},
      {-5, "0.000"},  // before the start: the start
      {INT64_MAX, "9223372036854775.807"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ns);
    written.clear();
    // The clock still holds the previous case's time here. That does no harm, since the metadata
    // events written at the start carry no time.
    BeginInMemory();
    clockNs = c.ns;
    trace::Line(1, 0);
    trace::End();
    EXPECT_NE(written.find(std::string("\"ts\":") + c.ts + ","), std::string::npos) << written;
  }
}

TEST_F(Trace, NothingIsWrittenWithoutATrace) {
  trace::Line(1, 10000);
  BeginInMemory();
  trace::End();
  // Taken after the end, so it already holds the closing line. A late Line or a second End would
  // make the string longer than this copy.
  const std::string ended = written;
  trace::Line(2, 10000);
  trace::End();
  EXPECT_EQ(written, ended);
  EXPECT_EQ(EventsNamed(Parsed(written), "line").size(), 0u);
}

TEST_F(Trace, AFailedWriteIsTheLastWriteOfTheTrace) {
  trace::Begin(WriteNothing, nullptr, "test_ledger", trace::NsClock{TestClock});
  // More lines than the buffer holds: it is written out several times over.
  for (std::int64_t sn = 1; sn <= 20000; ++sn) {
    trace::Line(sn, 10000);
  }
  trace::End();
  // The first full buffer fails and marks the session as failed. Later flushes, the one in End
  // included, still empty the buffer but skip the sink, so the count stays at 1.
  EXPECT_EQ(writes, 1);
}

TEST_F(Trace, ALongTraceGoesOutAsItComesInPiecesOfTheBuffersSize) {
  BeginInMemory();
  constexpr std::int64_t kLines = 40000;
  for (std::int64_t sn = 1; sn <= kLines; ++sn) {
    trace::Line(sn, sn);
  }
  EXPECT_GT(writes, 1);  // written before the end
  // A piece can be no larger than the buffer, so the bytes so far cannot exceed the number of
  // writes times its size.
  EXPECT_LE(written.size(), ledger::kOutputBuffer * static_cast<std::size_t>(writes));
  trace::End();
  const auto lines = EventsNamed(Parsed(written), "line");
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
  // The last line was still in the buffer or had just left it when the trace ended, so finding it
  // shows that End wrote the remainder.
  EXPECT_EQ(lines.back().args.at("sn"), kLines);
}

// A worker that makes one held update of `balance` by the amount it is given.
port::Lock lock;
// Changed by the worker under the lock. The tests set it before the worker starts and read it
// after a wait has shown the worker's end, so they need no lock themselves.
std::int64_t balance = 0;

std::uint32_t HeldWorker(port::WorkerArg amount) {
  ledger::HeldUpdate(lock, balance, static_cast<std::int64_t>(amount));
  return 0;
}

// One held worker of a slot, traced from its creation to the wait that sees
// it end, and then the end of the trace.
void RunOneTracedWorker(std::int64_t slot, std::int64_t sn, std::int64_t amount) {
  // The release is noted before Resume, because the worker may run to its end at once and its
  // start time must come first. The handle is closed after the wait, which finds the lane by that
  // handle. A failed ASSERT leaves this helper but not the calling test.
  const port::ThreadHandle h =
      trace::CreateSuspended(slot, HeldWorker, static_cast<port::WorkerArg>(amount));
  ASSERT_NE(h, nullptr);
  trace::Released(slot, sn, amount, 1);
  port::Resume(h);
  ASSERT_TRUE(trace::WaitOne(h));
  port::CloseThread(h);
  trace::End();
}

TEST_F(Trace, AWorkersLaneShowsItsLifeAndItsHoldWithTheBalances) {
  balance = 10000;
  BeginInMemory();
  clockNs = 1000;
  RunOneTracedWorker(1, 7, 30);

  const auto events = Parsed(written);
  // Thread ids are the slot plus one, as 0 is the main thread: slot 1 becomes tid 2 and is named
  // "slot 2".
  const auto names = EventsNamed(events, "thread_name", 2);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].nameArg, "slot 2");
  const auto workers = EventsNamed(events, "worker", 2);
  ASSERT_EQ(workers.size(), 1u);
  EXPECT_EQ(workers[0].ph, "X");
  // The clock stays at 1000 for the worker's whole life, so the release time is exact.
  EXPECT_EQ(workers[0].tsNs, 1000);
  EXPECT_EQ(workers[0].args,
            (std::map<std::string, std::int64_t>{{"sn", 7}, {"amount", 30}, {"account", 1}}));
  const auto holds = EventsNamed(events, "hold", 2);
  ASSERT_EQ(holds.size(), 1u);
  EXPECT_EQ(holds[0].args, (std::map<std::string, std::int64_t>{
                               {"account", 1}, {"before", 10000}, {"after", 10030}}));
  EXPECT_EQ(EventsNamed(events, "lock wait").size(), 0u);  // the lock was free
  EXPECT_EQ(EventsNamed(events, "slot wait", 0).size(), 1u);
  EXPECT_EQ(balance, 10030);
}

TEST_F(Trace, HoldsLastTheirTimeInsideTheirWorker) {
  balance = 0;
  trace::Begin(WriteMemory, nullptr, "test_ledger");  // the steady clock
  RunOneTracedWorker(0, 1, 5);

  const auto events = Parsed(written);
  const auto workers = EventsNamed(events, "worker", 1);
  const auto holds = EventsNamed(events, "hold", 1);
  ASSERT_EQ(workers.size(), 1u);
  ASSERT_EQ(holds.size(), 1u);
  // Milliseconds times 1000000 gives nanoseconds. This is a lower bound because a sleeping or busy
  // thread may hold the lock longer, so an exact check would depend on the machine's load.
  EXPECT_GE(holds[0].durNs, ledger::kHoldMs * 1000000);
  EXPECT_LE(workers[0].tsNs, holds[0].tsNs);
  EXPECT_LE(holds[0].EndNs(), workers[0].EndNs());
}

// Takes no lock, so its lane gets a "worker" event but no "hold".
std::uint32_t Nothing(port::WorkerArg) { return 0; }

TEST_F(Trace, EachWorkerIsWrittenOnceByTheWaitThatShowsItEnded) {
  BeginInMemory();
  port::ThreadHandle hs[3] = {};
  for (std::int64_t slot = 0; slot < 3; ++slot) {
    hs[slot] = trace::CreateSuspended(slot, Nothing, 0);
    ASSERT_NE(hs[slot], nullptr);
    trace::Released(slot, slot + 1, 10, 1);
    port::Resume(hs[slot]);
  }
  // The result is an index into the array, which here equals the slot; the worker's tid is
  // therefore one more.
  const std::int64_t first = trace::WaitAny(hs);
  ASSERT_GE(first, 0);
  // An ended worker stays ended: a second wait may see it again.
  ASSERT_GE(trace::WaitAny(hs), 0);
  ASSERT_TRUE(trace::WaitAll(hs));
  for (const port::ThreadHandle h : hs) {
    port::CloseThread(h);
  }
  trace::End();

  const auto events = Parsed(written);
  // In the file: the first wait, the worker it returned, then the others.
  std::vector<std::string> order;
  for (const TraceEvent& e : events) {
    if (e.name == "worker" || e.name.ends_with(" wait")) {
      order.push_back(e.name == "worker" ? "worker " + std::to_string(e.tid) : e.name);
    }
  }
  // Three waits and three workers. The entries after the third are not checked by position,
  // because the second wait may return the first worker again, which writes nothing, or a new one,
  // which is written at once.
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[0], "slot wait");
  EXPECT_EQ(order[1], "worker " + std::to_string(first + 1));
  EXPECT_EQ(order[2], "slot wait");
  const auto workers = EventsNamed(events, "worker");
  ASSERT_EQ(workers.size(), 3u);
  std::vector<std::int64_t> sns;
  for (const TraceEvent& w : workers) {
    // Each worker was released with slot + 1 as its sn, the same number as its tid, so a record
    // written to the wrong lane would show here.
    EXPECT_EQ(w.args.at("sn"), w.tid);
    sns.push_back(w.args.at("sn"));
  }
  std::sort(sns.begin(), sns.end());
  EXPECT_EQ(sns, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(EventsNamed(events, "slot wait").size(), 2u);
  EXPECT_EQ(EventsNamed(events, "final wait").size(), 1u);
}

// A run killed while the main thread waits leaves a trace up to the wait:
// what was traced before it has gone out by the time the wait begins.
TEST_F(Trace, WhatWasTracedGoesOutBeforeEachWait) {
  struct WaitCase {
    const char* name;
    bool (*wait)(port::ThreadHandle h);
  };
  const WaitCase cases[] = {
      {"WaitOne", [](port::ThreadHandle h) { return trace::WaitOne(h); }},
      {"WaitAny",
       [](port::ThreadHandle h) {
         // A span over the one handle, so the index of the ended worker can only be 0.
         return trace::WaitAny({&h, 1}) == 0;
       }},
      {"WaitAll",
       [](port::ThreadHandle h) {
         return trace::WaitAll({&h, 1});
       }},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    written.clear();
    BeginInMemory();
    trace::Line(1, 10100);
    const port::ThreadHandle h = trace::CreateSuspended(0, Nothing, 0);
    ASSERT_NE(h, nullptr);
    trace::Released(0, 1, 100, 1);
    port::Resume(h);
    std::string atTheWait;
    port::test::FaultScript script;
    // Copies the sink's text at the moment of the thread layer's wait. Checking after the wait
    // would prove nothing, since the end of the trace flushes the line anyway.
    script.Before(port::test::Call::wait, 0, [&] { atTheWait = written; });
    ASSERT_TRUE(c.wait(h));
    port::CloseThread(h);
    trace::End();
    EXPECT_NE(atTheWait.find("\"name\":\"line\""), std::string::npos) << atTheWait;
  }
}

TEST_F(Trace, AWorkerNotCreatedOrNotTracedLeavesNoEvents) {
  BeginInMemory();
  // With no function to run, the call goes straight to the thread layer and the slot's record
  // keeps no handle. The Released that follows finds none and records nothing.
  EXPECT_EQ(trace::CreateSuspended(0, nullptr, 0), nullptr);
  trace::Released(0, 1, 10, 1);
  trace::End();
  // Started without a trace, the same worker runs untraced in a trace.
  const port::ThreadHandle h = trace::CreateSuspended(0, HeldWorker, 1);
  ASSERT_NE(h, nullptr);
  BeginInMemory();
  // Begin has cleared the slot's record, so this release is ignored. The worker was created
  // without the tracing wrapper and has no lane of its own, so its hooks act on the lock alone.
  trace::Released(0, 2, 1, 1);
  port::Resume(h);
  ASSERT_TRUE(trace::WaitOne(h));
  port::CloseThread(h);
  trace::End();
  // The string holds both traces, which together are not one JSON object; the last opening marks
  // where the second begins.
  EXPECT_EQ(EventsNamed(Parsed(written.substr(written.rfind("{\"traceEvents\""))), "worker").size(),
            0u);
}

// The variable that names the trace file, set for one test.
class TraceFromEnvironment : public Trace {
 protected:
  // The base class ends the trace first, which closes its file; the file can then be removed on
  // systems that refuse to delete an open one. Clearing the variable keeps it from reaching the
  // next test.
  void TearDown() override {
    Trace::TearDown();
    Set(nullptr);
    for (const std::string& path : made_) {
      std::remove(path.c_str());
    }
  }

  // A null value unsets the variable. On Windows an empty value removes it too, so there the unset
  // and empty cases are the same.
  static void Set(const char* value) {
#if defined(_WIN32)
    _putenv_s("LEDGER_TRACE", value == nullptr ? "" : value);
#else
    if (value == nullptr) {
      unsetenv("LEDGER_TRACE");
    } else {
      setenv("LEDGER_TRACE", value, 1);
    }
#endif
  }

  // Removes what an earlier run may have left, so the test starts without the file, and remembers
  // the path for TearDown.
  std::string TempPath(const char* name) {
    std::string path = ::testing::TempDir() + name;
    std::remove(path.c_str());
    made_.push_back(path);
    return path;
  }

 private:
  std::vector<std::string> made_;
};

TEST_F(TraceFromEnvironment, UnsetOrEmptyTracesNothing) {
  // The cast gives both elements the same type; a bare nullptr beside a string literal would leave
  // the list's type undeducible.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    Set(value);
    MemoryConsole mc("");
    mc.con().program = "test_ledger";
    ASSERT_TRUE(trace::BeginFromEnvironment(mc.con()));
    EXPECT_FALSE(ledger::trace::internal::active);
    EXPECT_EQ(mc.err, "");
    EXPECT_EQ(mc.readPos, 0u);
  }
}

// Relative to the working directory: a folder that is not there.
constexpr char kMissingFolder[] = "no-folder-of-the-trace-test";

TEST_F(TraceFromEnvironment, AFileThatCannotBeOpenedIsOneLineOnStderrAndNothingRead) {
  const std::string missing = std::string(kMissingFolder) + "/trace.json";
  Set(missing.c_str());
  MemoryConsole mc("10 0");
  mc.con().program = "test_ledger";
  EXPECT_FALSE(trace::BeginFromEnvironment(mc.con()));
  EXPECT_FALSE(ledger::trace::internal::active);
  EXPECT_EQ(ledger::Finish(mc.con(), ledger::kSystemFailed), ledger::kSystemFailed);
  EXPECT_EQ(mc.err, "test_ledger: cannot open the trace file \"" + missing +
                        "\": " + std::strerror(ENOENT) + "\n");
  // Nothing was taken from the input, although it held data, and nothing went to the output: the
  // refusal comes before the program's own work.
  EXPECT_EQ(mc.readPos, 0u);
  EXPECT_EQ(mc.out, "");
}

TEST_F(TraceFromEnvironment, APathIsQuotedWithItsOddBytesEscaped) {
  const std::string dir = kMissingFolder;
  // The quote, the backslash, the newline, the DEL byte and the two bytes of a UTF-8 letter must
  // each come out as its own escape, for example the newline as \x0a.
  Set((dir + "/a\"b\\c\nd\x7f\xc3\xa9").c_str());
  MemoryConsole mc("");
  mc.con().program = "test_ledger";
  EXPECT_FALSE(trace::BeginFromEnvironment(mc.con()));
  ledger::Finish(mc.con(), ledger::kSystemFailed);
  // The reason is the system's: Windows refuses such a name outright.
  const std::string quoted = "test_ledger: cannot open the trace file \"" + dir +
                             "/a\\x22b\\x5cc\\x0ad\\x7f\\xc3\\xa9\": ";
  EXPECT_EQ(mc.err.substr(0, quoted.size()), quoted);
  // The one newline is the message's own end; the one inside the path must not split the report
  // into two lines.
  EXPECT_EQ(std::count(mc.err.begin(), mc.err.end(), '\n'), 1);
  EXPECT_TRUE(mc.err.ends_with("\n"));
}

TEST_F(TraceFromEnvironment, TheFileIsCreatedAsGivenAndHoldsTheWholeTrace) {
  const std::string path = TempPath("trace_test.json");
  {
    std::ofstream old(path);
    old << "an older, longer file that the trace replaces entirely";
  }
  Set(path.c_str());
  MemoryConsole mc("");
  mc.con().program = "test_ledger";
  ASSERT_TRUE(trace::BeginFromEnvironment(mc.con()));
  trace::Line(1, 10100);
  // Flushes and closes the file, so it must come before the file is read back.
  trace::End();
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const auto lines = EventsNamed(Parsed(text.str()), "line");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].args.at("balance"), 10100);
  EXPECT_EQ(mc.err, "");
}

#if !defined(_WIN32)
TEST_F(TraceFromEnvironment, ANewFileIsReadableByAllAndWritableByItsOwner) {
  const std::string path = TempPath("trace_mode.json");
  Set(path.c_str());
  // Fixes the mask so that the result does not depend on the caller's: 0666 without the bits of
  // 022 is 0644. It is restored before the assertion, which could otherwise leave the test early
  // with the mask changed for the whole process.
  const mode_t mask = umask(022);
  MemoryConsole mc("");
  mc.con().program = "test_ledger";
  const bool begun = trace::BeginFromEnvironment(mc.con());
  umask(mask);
  ASSERT_TRUE(begun);
  trace::End();
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask 0777 drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}
#endif

}  // namespace
