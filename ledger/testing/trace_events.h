// A trace read back, for tests: a small JSON parser that accepts a whole
// document or nothing, and the events of a trace in the Chrome trace event
// format as the trace writer (ledger/trace.h) writes them.
#ifndef LEDGER_TESTING_TRACE_EVENTS_H_
#define LEDGER_TESTING_TRACE_EVENTS_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ledger::test {

struct TraceEvent {
  std::string name;
  std::string ph;
  std::string scope;  // "s" of an instant
  std::int64_t pid = -1;
  std::int64_t tid = -1;
  std::int64_t tsNs = -1;                    // ts, to the nanosecond; -1 when absent
  std::int64_t durNs = -1;                   // dur likewise
  std::map<std::string, std::int64_t> args;  // the whole-number arguments
  std::string nameArg;                       // args.name, of metadata

  std::int64_t EndNs() const { return tsNs + durNs; }
};

// Parses text as one JSON object {"traceEvents": [...]} of events whose ts
// and dur are microseconds with at most three decimals. Returns false, with
// what and where in error, when it is not that.
bool ParseTrace(std::string_view text, std::vector<TraceEvent>& events, std::string& error);

// The events of a name (and, when tid >= 0, of a lane), in file order.
std::vector<TraceEvent> EventsNamed(const std::vector<TraceEvent>& events, std::string_view name,
                                    std::int64_t tid = -1);

}  // namespace ledger::test

#endif  // LEDGER_TESTING_TRACE_EVENTS_H_
