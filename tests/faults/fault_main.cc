// A program with faults injected as LEDGER_FAULTS names them, for
// end-to-end runs of the paths only a fault reaches. LEDGER_FAULTS lists
// "create:<index>" and "wait:<index>" (a creation or wait of the thread
// layer fails), and "read:<index>" and "write:<index>" (a read of stdin or
// a write of stdout fails with EIO), separated by commas, each kind counted
// from 0 as the seams count them. The build defines LEDGER_FAULT_PROGRAM as
// the program's ledger::Program and LEDGER_FAULT_HEADER as its header.
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "ledger/program.h"
#include "port/streams.h"
#include "port/thread.h"
#include LEDGER_FAULT_HEADER

namespace {

enum class Kind { create, wait, read, write };

struct Fault {
  Kind kind;
  std::uint64_t index;
};

Fault faults[16];
std::size_t faultCount = 0;

bool Listed(Kind kind, std::uint64_t index) {
  for (std::size_t i = 0; i < faultCount; ++i) {
    if (faults[i].kind == kind && faults[i].index == index) {
      return true;
    }
  }
  return false;
}

bool ThreadFault(port::Op op, std::uint64_t index) {
  return Listed(op == port::Op::create ? Kind::create : Kind::wait, index);
}

port::StreamFault StreamFault(port::Stream s, std::uint64_t call) {
  const bool fails = (s == port::Stream::in && Listed(Kind::read, call)) ||
                     (s == port::Stream::out && Listed(Kind::write, call));
  return fails ? port::StreamFault{EIO} : port::StreamFault{};
}

void ParseFaults(std::string_view list) {
  constexpr std::string_view kNames[] = {"create", "wait", "read", "write"};
  while (!list.empty() && faultCount < std::size(faults)) {
    const std::string_view item = list.substr(0, list.find(','));
    list.remove_prefix(item.size() < list.size() ? item.size() + 1 : list.size());
    const std::size_t colon = item.find(':');
    const std::string_view name = item.substr(0, colon);
    const std::string_view number = colon == std::string_view::npos ? "" : item.substr(colon + 1);
    for (std::size_t k = 0; k < std::size(kNames); ++k) {
      Fault fault{static_cast<Kind>(k), 0};
      if (name == kNames[k] && std::from_chars(number.data(), number.data() + number.size(),
                                               fault.index)
                                       .ec == std::errc{}) {
        faults[faultCount++] = fault;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* list = std::getenv("LEDGER_FAULTS")) {
    ParseFaults(list);
  }
  port::SetFaultHook(ThreadFault);
  port::SetStreamFaultHook(StreamFault);
  return ledger::Main(argc, argv, LEDGER_FAULT_PROGRAM);
}
