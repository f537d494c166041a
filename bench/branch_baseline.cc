// branch_ledger's output for a table and no transaction, with the least
// work: the table read into entries of the program's own kind (so that peak
// memory compares), both blocks written from it.
#include <cstddef>
#include <cstdint>
#include <new>

#include "bench/baseline_io.h"
#include "ledger/account.h"

namespace {

bench::Reader in;
bench::Writer out;

void Block(const ledger::BranchAccount* table, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    bench::MakeRoom(out);
    bench::Put(out, "Number:");
    bench::Put(out, table[i].number);
    bench::Put(out, "\tBalance:");
    bench::Put(out, table[i].balance);
    bench::Put(out, "\n");
  }
  bench::Put(out, "----------------------------------------\n");
}

}  // namespace

int main() {
  std::int32_t count = 0;
  bench::Next(in, count);
  auto* table = static_cast<ledger::BranchAccount*>(
      ::operator new(static_cast<std::size_t>(count) * sizeof(ledger::BranchAccount)));
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t num = 0;
    std::int32_t balance = 0;
    bench::Next(in, num);
    bench::Next(in, balance);
    new (&table[num - 1]) ledger::BranchAccount{{}, num, balance};
  }
  bench::Put(out, "Initail Account:\n");
  Block(table, count);
  Block(table, count);
  bench::Flush(out);
  for (std::int32_t i = 0; i < count; ++i) {
    table[i].~BranchAccount();
  }
  ::operator delete(table);
  return 0;
}
