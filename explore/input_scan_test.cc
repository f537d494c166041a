// The explorer reads its input as each program does: to the terminating 0
// or the first bad input, keeping every byte read, and no further.
#include "explore/input_scan.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "ledger/program_list.h"
#include "ledger/testing/memory_console.h"

namespace explore {
namespace {

using ledger::kNoLimit;
using Limits = ledger::InputLimits;

constexpr Limits kAny = {kNoLimit, kNoLimit};

struct ScanCase {
  std::string program;
  std::string input;
  Limits limits;
  std::size_t used;  // bytes up to the last one the program uses
  std::int64_t transactions;
  bool overLimit;
};

TEST(ScanInput, ReadsAsFarAsTheProgramAndNoFurther) {
  const std::string table1001 = [] {
    std::string t = "1001";
    for (int n = 1; n <= 1001; ++n) {
      t += ' ';
      t += std::to_string(n);
      t += " 0";
    }
    return t;
  }();
  const std::vector<ScanCase> cases = {
      {"pooled_ledger", "10 20 0 30 junk", kAny, 7, 2, false},
      {"pooled_ledger", "0", kAny, 1, 0, false},
      {"pooled_ledger", "10\n-20", kAny, 6, 2, false},
      {"pooled_ledger", "10 1.5 0 30", kAny, 6, 1, false},
      // A bad token is read to the part its message quotes.
      {"pooled_ledger", "10 " + std::string(100, 'x') + " 0", kAny, 3 + 32, 1, false},
      {"pooled_ledger", "1 2 3 4 5 6 7 0", {5, kNoLimit}, 11, 6, true},
      {"pooled_ledger", "1 2 3 4 5 0 7", {5, kNoLimit}, 11, 5, false},
      {"direct_ledger", "1 -2 0 3", kAny, 6, 2, false},
      {"relay_ledger", "-2147483648 0 1", kAny, 13, 1, false},
      {"branch_ledger", "2 1 5 2 6 1 3 2 -1 1 0 tail", kAny, 22, 2, false},
      // The terminating pair's account number is not checked.
      {"branch_ledger", "1 1 5 9 0 1 1", kAny, 9, 0, false},
      {"branch_ledger", "2 1 5 3 6 1 3", kAny, 9, 0, false},       // a record naming no account
      {"branch_ledger", "2 1 5 1 6 1 3", kAny, 9, 0, false},       // a record given twice
      {"branch_ledger", "2 1 5 2 6 7 3 1 0", kAny, 13, 0, false},  // a pair naming no account
      {"branch_ledger", "-1 1 5", kAny, 2, 0, false},
      {"branch_ledger", "1 1 0 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 0", {6, kNoLimit}, 33, 7, true},
      {"branch_ledger", table1001 + " 1 5 1 0", {6, 1000}, table1001.size(), 0, true},
      {"branch_ledger", table1001 + " 1 5 1 0", {6, 1001}, table1001.size() + 8, 1, false},
  };
  for (const ScanCase& c : cases) {
    for (const std::size_t chunk : {std::size_t{3}, ledger::kStreamBuffer}) {
      SCOPED_TRACE(c.program + " < " + c.input.substr(0, 40) + ", reads of " +
                   std::to_string(chunk));
      ledger::test::MemoryConsole mc(c.input, chunk);
      const ScannedInput s = ScanInput(mc.con(), *ledger::FindProgram(c.program), c.limits);
      EXPECT_EQ(s.bytes, c.input.substr(0, mc.readPos));
      EXPECT_EQ(mc.readPos - ledger::Unread(mc.con().in), c.used);
      EXPECT_EQ(s.transactions, c.transactions);
      EXPECT_EQ(s.overLimit, c.overLimit);
      EXPECT_EQ(mc.con().in.error, 0);
      EXPECT_EQ(mc.con().message.len, 0u) << "the scan reported a problem of the input";
      EXPECT_EQ(mc.out, "");
    }
  }
}

TEST(ScanInput, AFailedReadShowsInTheInput) {
  ledger::test::MemoryConsole mc("10 20 0", 3);
  mc.failRead = 1;
  mc.readError = EIO;
  const ScannedInput s = ScanInput(mc.con(), *ledger::FindProgram("branch_ledger"), kAny);
  EXPECT_EQ(mc.con().in.error, EIO);
  EXPECT_EQ(s.bytes, "10 ");
  EXPECT_EQ(s.transactions, 0);
}

}  // namespace
}  // namespace explore
