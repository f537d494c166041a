#include "ledger/trace.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "port/output_file.h"
#include "port/streams.h"

namespace ledger::trace {

bool internal::active = false;

namespace {

// What one slot's worker did. The main thread writes the first part before
// it releases the worker; the worker writes the second part; the main
// thread reads it only after a wait has shown the worker ended.
struct Lane {
  port::WorkerProc proc = nullptr;
  port::WorkerArg arg = 0;
  port::ThreadHandle handle = nullptr;
  bool released = false;  // and its events not yet written
  std::int64_t tid = 0;
  std::int64_t sn = 0;
  std::int64_t amount = 0;
  std::int64_t account = 0;
  std::int64_t releaseNs = 0;

  bool held = false;
  bool unguarded = false;  // before and after are of an update without a lock
  bool waited = false;
  std::int64_t askNs = 0;
  std::int64_t holdNs = 0;
  std::int64_t leaveNs = 0;
  std::int64_t endNs = 0;
  std::int64_t before = 0;
  std::int64_t after = 0;
};

// Main thread only, but for clock and start: Begin sets them before any
// worker of the trace exists, and workers read them.
struct Session {
  WriteFn write = nullptr;
  void* ctx = nullptr;
  bool failed = false;  // a write failed: nothing more goes out
  NsClock clock;
  std::chrono::steady_clock::time_point start;
  bool first = true;  // no event written yet
  bool ownsFile = false;
  Lane lanes[kMaxSlots];
  bool named[kMaxSlots + 1] = {};
};

Session session;
Output out;  // main thread only

// The worker's own lane; null on every other thread, and in every worker
// while no trace runs.
constinit thread_local Lane* tlsLane = nullptr;

port::OutputFile traceFile;

// The reads of standard input, watched for waits.
struct ReadWatch {
  ReadFn read = nullptr;
  void* ctx = nullptr;
};
ReadWatch readWatch;

// The writes of standard output, watched for a failure.
struct WriteWatch {
  WriteFn write = nullptr;
  void* ctx = nullptr;
};
WriteWatch writeWatch;

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              session.start)
      .count();
}

std::int64_t Now() { return session.clock.now(); }

// Microseconds, to the nanosecond: "12.345". Times before the start of the
// trace are its start.
void PutMicros(std::int64_t ns) {
  if (ns < 0) {
    ns = 0;
  }
  PutInt(out, ns / 1000);
  const auto frac = static_cast<int>(ns % 1000);
  PutChar(out, '.');
  PutChar(out, static_cast<char>('0' + frac / 100));
  PutChar(out, static_cast<char>('0' + frac / 10 % 10));
  PutChar(out, static_cast<char>('0' + frac % 10));
}

void PutJsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  PutChar(out, '"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
      Put(out, "\\u00");
      PutChar(out, kHex[byte >> 4]);
      PutChar(out, kHex[byte & 15]);
    } else {
      if (c == '"' || c == '\\') {
        PutChar(out, '\\');
      }
      PutChar(out, c);
    }
  }
  PutChar(out, '"');
}

void NextEvent() {
  Put(out, session.first ? "\n" : ",\n");
  session.first = false;
}

// {"name":...,"ph":...,"ts":...,"pid":1,"tid":... and, for a complete
// event, "dur"; the caller adds the arguments and closes it.
void EventHead(std::string_view name, char ph, std::int64_t tid, std::int64_t ts) {
  NextEvent();
  Put(out, "{\"name\":\"");
  Put(out, name);
  Put(out, "\",\"ph\":\"");
  PutChar(out, ph);
  Put(out, ph == 'i' ? "\",\"s\":\"t\",\"ts\":" : "\",\"ts\":");
  PutMicros(ts);
  Put(out, ",\"pid\":1,\"tid\":");
  PutInt(out, tid);
}

void CompleteHead(std::string_view name, std::int64_t tid, std::int64_t from, std::int64_t to) {
  EventHead(name, 'X', tid, from);
  Put(out, ",\"dur\":");
  PutMicros(to > from ? to - from : 0);
}

void Complete(std::string_view name, std::int64_t tid, std::int64_t from, std::int64_t to) {
  CompleteHead(name, tid, from, to);
  PutChar(out, '}');
}

// ,"args":{"a":1,"b":2,"c":3}}
struct Arg {
  std::string_view name;
  std::int64_t value;
};

void Args(std::initializer_list<Arg> args) {
  Put(out, ",\"args\":{");
  bool first = true;
  for (const Arg& arg : args) {
    Put(out, first ? "\"" : ",\"");
    first = false;
    Put(out, arg.name);
    Put(out, "\":");
    PutInt(out, arg.value);
  }
  Put(out, "}}");
}

void Metadata(std::string_view what, std::int64_t tid, std::string_view name) {
  NextEvent();
  Put(out, "{\"name\":\"");
  Put(out, what);
  Put(out, "\",\"ph\":\"M\",\"pid\":1,\"tid\":");
  PutInt(out, tid);
  Put(out, ",\"args\":{\"name\":");
  PutJsonString(name);
  Put(out, "}}");
}

void NameLane(std::int64_t tid) {
  bool& named = session.named[tid];
  if (named) {
    return;
  }
  named = true;
  char name[24] = "slot ";
  const auto done = std::to_chars(name + 5, name + sizeof name, tid);
  Metadata("thread_name", tid, std::string_view(name, static_cast<std::size_t>(done.ptr - name)));
}

void WriteLane(Lane& lane) {
  NameLane(lane.tid);
  CompleteHead("worker", lane.tid, lane.releaseNs, lane.endNs);
  if (lane.unguarded) {
    Args({{"sn", lane.sn},
          {"amount", lane.amount},
          {"account", lane.account},
          {"before", lane.before},
          {"after", lane.after}});
  } else {
    Args({{"sn", lane.sn}, {"amount", lane.amount}, {"account", lane.account}});
  }
  if (lane.held) {
    if (lane.waited) {
      Complete("lock wait", lane.tid, lane.askNs, lane.holdNs);
    }
    CompleteHead("hold", lane.tid, lane.holdNs, lane.leaveNs);
    Args({{"account", lane.account}, {"before", lane.before}, {"after", lane.after}});
  }
  lane.released = false;
  lane.handle = nullptr;
}

// The worker of h has ended, as a wait has just shown.
void WriteEnded(port::ThreadHandle h) {
  for (Lane& lane : session.lanes) {
    if (lane.released && lane.handle == h) {
      WriteLane(lane);
      return;
    }
  }
}

Lane* LaneOf(std::int64_t slot) {
  if (slot < 0 || slot >= static_cast<std::int64_t>(kMaxSlots)) {
    return nullptr;
  }
  return &session.lanes[slot];
}

std::uint32_t TracedWorker(port::WorkerArg arg) {
  Lane& lane = *reinterpret_cast<Lane*>(arg);
  tlsLane = &lane;
  const std::uint32_t code = lane.proc(lane.arg);
  lane.endNs = Now();
  tlsLane = nullptr;
  return code;
}

// A failed write stops the trace, never the run: the trace's output never
// reports an error, so the program's own streams are all it answers for.
int WriteOut(void*, const char* data, std::size_t n) {
  session.failed = session.failed || session.write(session.ctx, data, n) != 0;
  return 0;
}

int WriteTraceFile(void* ctx, const char* data, std::size_t n) {
  return port::WriteOutputFile(*static_cast<port::OutputFile*>(ctx), data, n) ? 0 : EIO;
}

// Before the main thread waits: a run killed while it waits leaves a trace
// that goes up to the wait.
void FlushBeforeWait() { Flush(out); }

port::IoResult WatchedRead(void* ctx, char* buf, std::size_t cap) {
  const auto& watch = *static_cast<const ReadWatch*>(ctx);
  if (!internal::active || !port::StdinWouldWait()) {
    return watch.read(watch.ctx, buf, cap);
  }
  FlushBeforeWait();
  const std::int64_t from = Now();
  const port::IoResult r = watch.read(watch.ctx, buf, cap);
  Complete("read", 0, from, Now());
  return r;
}

// The lines put out before a failed write of standard output never all
// arrived: the event says how far the output got.
int WatchedWrite(void* ctx, const char* data, std::size_t n) {
  const auto& watch = *static_cast<const WriteWatch*>(ctx);
  const int error = watch.write(watch.ctx, data, n);
  if (error != 0 && internal::active) {
    EventHead("stdout failed", 'i', 0, Now());
    Put(out, ",\"args\":{\"bytes\":");
    PutInt(out, static_cast<std::int64_t>(port::BytesWritten(port::Stream::out)));
    Put(out, ",\"error\":");
    PutInt(out, error);
    Put(out, ",\"reason\":");
    PutJsonString(port::ErrorText(error));
    Put(out, "}}");
    Flush(out);
  }
  return error;
}

constexpr std::string_view kStreamNames[] = {"is standard input", "is standard output",
                                             "is standard error"};

}  // namespace

void Begin(WriteFn write, void* ctx, std::string_view program, NsClock clock) {
  End();
  session.write = write;
  session.ctx = ctx;
  session.failed = false;
  out.write = WriteOut;
  out.len = 0;
  session.start = std::chrono::steady_clock::now();
  session.clock = clock.now != nullptr ? clock : NsClock{SteadyNs};
  session.first = true;
  session.ownsFile = false;
  for (Lane& lane : session.lanes) {
    lane = {};
  }
  for (bool& named : session.named) {
    named = false;
  }
  internal::active = true;
  Put(out, "{\"traceEvents\":[");
  Metadata("process_name", 0, program);
  Metadata("thread_name", 0, "main");
  session.named[0] = true;
}

bool BeginFromEnvironment(Console& con) {
  const char* const path = std::getenv("LEDGER_TRACE");
  if (path == nullptr || *path == '\0') {
    return true;
  }
  int error = 0;
  port::Stream standard = port::Stream::in;
  if (!port::OpenOutputFile(path, traceFile, error, &standard)) {
    if (error == 0) {
      ReportFileRefused(con, "the trace file", path, kStreamNames[static_cast<int>(standard)]);
    } else {
      ReportFileProblem(con, "cannot open the trace file", path, error);
    }
    return false;
  }
  Begin(WriteTraceFile, &traceFile, con.program);
  session.ownsFile = true;
  Flush(out);  // a run killed before its first wait still leaves a trace to read
  readWatch = {con.in.read, con.in.ctx};
  con.in.read = WatchedRead;
  con.in.ctx = &readWatch;
  writeWatch = {con.out.write, con.out.ctx};
  con.out.write = WatchedWrite;
  con.out.ctx = &writeWatch;
  return true;
}

void End() {
  if (!internal::active) {
    return;
  }
  internal::active = false;
  Put(out, "\n]}\n");
  Flush(out);
  if (session.ownsFile) {
    port::CloseOutputFile(traceFile);
    session.ownsFile = false;
  }
}

void internal::WriteLine(std::int64_t sn, std::int64_t balance) {
  EventHead("line", 'i', 0, Now());
  Args({{"sn", sn}, {"balance", balance}});
}

port::ThreadHandle internal::CreateTraced(std::int64_t slot, port::WorkerProc proc,
                                          port::WorkerArg arg) {
  Lane* const lane = LaneOf(slot);
  if (lane == nullptr || proc == nullptr) {
    return port::CreateSuspended(proc, arg);
  }
  *lane = {};
  lane->proc = proc;
  lane->arg = arg;
  lane->tid = slot + 1;
  lane->handle = port::CreateSuspended(TracedWorker, reinterpret_cast<port::WorkerArg>(lane));
  return lane->handle;
}

void internal::WriteReleased(std::int64_t slot, std::int64_t sn, std::int64_t amount,
                             std::int64_t account) {
  Lane* const lane = LaneOf(slot);
  if (lane == nullptr || lane->handle == nullptr) {
    return;
  }
  lane->sn = sn;
  lane->amount = amount;
  lane->account = account;
  lane->released = true;
  lane->releaseNs = Now();
}

std::int64_t internal::TracedWaitAny(std::span<const port::ThreadHandle> hs) {
  FlushBeforeWait();
  const std::int64_t from = Now();
  const std::int64_t ended = port::WaitAny(hs);
  Complete("slot wait", 0, from, Now());
  if (ended >= 0 && ended < static_cast<std::int64_t>(hs.size())) {
    WriteEnded(hs[static_cast<std::size_t>(ended)]);
  }
  return ended;
}

bool internal::TracedWaitOne(port::ThreadHandle h) {
  FlushBeforeWait();
  const std::int64_t from = Now();
  const bool ended = port::WaitOne(h);
  Complete("slot wait", 0, from, Now());
  if (ended) {
    WriteEnded(h);
  }
  return ended;
}

bool internal::TracedWaitAll(std::span<const port::ThreadHandle> hs) {
  FlushBeforeWait();
  const std::int64_t from = Now();
  const bool ended = port::WaitAll(hs);
  Complete("final wait", 0, from, Now());
  if (ended) {
    for (const port::ThreadHandle h : hs) {
      WriteEnded(h);
    }
  }
  return ended;
}

void Enter(port::Lock& lock) NO_THREAD_SAFETY_ANALYSIS {
  Lane* const lane = tlsLane;
  if (lane == nullptr) {
    lock.Enter();
    return;
  }
  const std::int64_t ask = Now();
  lane->waited = lock.Enter();
  lane->askNs = ask;
  lane->holdNs = Now();
}

void Leave(port::Lock& lock) NO_THREAD_SAFETY_ANALYSIS {
  // The hold ends before the lock is let go: taken after, its end could
  // fall after the next holder's start.
  if (Lane* const lane = tlsLane) {
    lane->leaveNs = Now();
    lane->held = true;
  }
  lock.Leave();
}

void Held(std::int64_t before, std::int64_t after) {
  if (Lane* const lane = tlsLane) {
    lane->before = before;
    lane->after = after;
  }
}

void Unguarded(std::int64_t before, std::int64_t after) {
  if (Lane* const lane = tlsLane) {
    lane->unguarded = true;
    lane->before = before;
    lane->after = after;
  }
}

}  // namespace ledger::trace
