// branch_ledger with thread-layer faults injected, for end-to-end tests of
// the paths that only a fault reaches. LEDGER_FAULTS lists the operations
// that fail, as "wait:<index>" or "create:<index>" separated by commas,
// counting each kind from 0 as the thread layer's seam does.
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "branch_ledger/branch_ledger.h"
#include "ledger/trace.h"

namespace {

struct Fault {
  port::Op op;
  std::uint64_t index;
};

Fault faults[16];
std::size_t faultCount = 0;

bool Fails(port::Op op, std::uint64_t index) {
  for (std::size_t i = 0; i < faultCount; ++i) {
    if (faults[i].op == op && faults[i].index == index) {
      return true;
    }
  }
  return false;
}

void ParseFaults(std::string_view list) {
  while (!list.empty() && faultCount < std::size(faults)) {
    const std::string_view item = list.substr(0, list.find(','));
    list.remove_prefix(item.size() < list.size() ? item.size() + 1 : list.size());
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    const std::string_view kind = item.substr(0, colon);
    const std::string_view number = item.substr(colon + 1);
    Fault fault{kind == "create" ? port::Op::create : port::Op::wait, 0};
    if (std::from_chars(number.data(), number.data() + number.size(), fault.index).ec ==
        std::errc{}) {
      faults[faultCount++] = fault;
    }
  }
}

}  // namespace

int main() {
  if (const char* list = std::getenv("LEDGER_FAULTS")) {
    ParseFaults(list);
  }
  port::SetFaultHook(Fails);
  static ledger::Console con;
  ledger::BindStdStreams(con);
  if (!ledger::trace::BeginFromEnvironment(con, "branch_ledger")) {
    return 2;
  }
  const int status = branch::BranchLedger(con);
  ledger::trace::End();
  if (status == branch::kWaitFailedStatus || status == 2) {
    std::_Exit(status);
  }
  return status;
}
