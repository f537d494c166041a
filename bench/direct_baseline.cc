// direct_ledger's output with the least work: no checks, no line tracking.
#include "bench/baseline_io.h"

namespace {
bench::Reader in;
bench::Writer out;
}  // namespace

int main() {
  std::int64_t balance = 10000;
  std::int64_t sn = 0;
  std::int32_t val = 0;
  bench::Put(out, " Num:1\tOriginal value:10000\n");
  while (bench::Next(in, val) && val != 0) {
    balance += val;
    bench::Line(out, ++sn, val, balance);
  }
  bench::Put(out, " Num:1\tFinal amount:");
  bench::Put(out, balance);
  bench::Put(out, "\n");
  bench::Flush(out);
  return 0;
}
