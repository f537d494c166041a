#include "branch_ledger/branch_ledger.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "branch_ledger/account_table.h"
#include "ledger/testing/inputs.h"
#include "ledger/testing/memory_console.h"
#include "ledger/testing/oracle.h"
#include "port/testing/fault_script.h"
#include "port/testing/gate.h"

namespace {

using branch::BranchLedger;

using ledger::test::BranchBlock;
using ledger::test::BranchInitialBlock;
using ledger::test::BranchOutput;
using ledger::test::MemoryConsole;
using ledger::test::RunProgram;
using port::test::Call;
using port::test::Gate;
using port::test::kEvery;

// The thread layer's seam, watched and steered by the test: the script
// counts the creations and waits and fails the ones a test adds.
class WithSeam : public testing::Test {
 protected:
  port::test::FaultScript script_;
};

TEST(BranchLedger, TwoAccountExample) {
  const auto result = RunProgram(BranchLedger, "2\n1 100\n2 200\n1 50\n2 -30\n1 -20\n1 0\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, BranchOutput({100, 200}, {130, 170}));
  EXPECT_EQ(result.err, "");
}

TEST(BranchLedger, TerminatingPairNamesNoAccount) {
  for (const char* input : {"1 1 7 1 3 0 0", "1 1 7 1 3 -5 0", "1 1 7 1 3 2 0 junk"}) {
    const auto result = RunProgram(BranchLedger, input);
    EXPECT_EQ(result.status, 0) << input;
    EXPECT_EQ(result.out, BranchOutput({7}, {10})) << input;
  }
}

// The initial block leaves in one write and the final block in another:
// the program writes no account line by itself, however many there are.
TEST(BranchLedger, EachBlockLeavesInOneWrite) {
  MemoryConsole mc("3 1 5 2 6 3 7 1 1 2 2 3 3 1 0\n");
  ASSERT_EQ(branch::BranchLedger(mc.con()), 0);
  const std::string initial = ledger::test::BranchInitialBlock({5, 6, 7});
  const std::string final = ledger::test::BranchBlock({6, 8, 10});
  EXPECT_EQ(mc.out, initial + final);
  EXPECT_EQ(mc.events, "RW" + std::to_string(initial.size()) + "W" + std::to_string(final.size()));
}

TEST(BranchLedger, WithdrawalBelowZeroAndExtremes) {
  const auto result =
      RunProgram(BranchLedger, "2 1 5 2 2147483647 1 -2147483648 2 2147483647 2 1 1 -6 1 0");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            BranchOutput({5, 2147483647}, {5 - 2147483648LL - 6, 2LL * 2147483647 + 1}));
}

// Bad input among the transactions: the workers already started finish and
// show in the final block; the bad pair and everything after it do not.
TEST(BranchLedger, BadPairStopsAfterStartedWorkers) {
  struct Case {
    const char* input;
    const char* line;  // the one stderr line, whole
  };
  for (const Case c : {
           Case{"2 1 1 2 2 1 10 3 5 2 20 0 0",
                "transaction 2: not applied: account number 3 at line 1, column 16 names no "
                "account (accounts are 1..2)"},
           Case{"2 1 1 2 2 1 10 0 5 0 0",
                "transaction 2: not applied: account number 0 at line 1, column 16 names no "
                "account (accounts are 1..2)"},
           Case{"2 1 1 2 2 1 10 2 -1.5 2 20 0 0",
                "transaction 2: bad token \"-1.5\" at line 1, column 18, not a 32-bit integer"},
           Case{"2 1 1 2 2 1 10 x 2 2 20 0 0",
                "transaction 2: bad token \"x\" at line 1, column 16, not a 32-bit integer"},
           Case{"2 1 1 2 2 1 10 2",
                "transaction 2: input ended at line 1, column 17, before the pair whose amount "
                "is 0"},
           Case{"0 1 1 0 0",
                "transaction 1: not applied: account number 1 at line 1, column 3 names no "
                "account (there are no accounts)"},
       }) {
    const auto result = RunProgram(BranchLedger, c.input);
    EXPECT_EQ(result.status, 1) << c.input;
    if (std::string(c.input)[0] == '2') {
      EXPECT_EQ(result.out, BranchOutput({1, 2}, {11, 2})) << c.input;
    }
    EXPECT_EQ(result.err, std::string("branch_ledger: ") + c.line + "\n");
  }
}

TEST_F(WithSeam, ExactlyFiveTransactionsNeedNoWaitForASlot) {
  const auto result = RunProgram(BranchLedger, "5 1 0 2 0 3 0 4 0 5 0 1 1 2 2 3 3 4 4 5 5 9 0");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, BranchOutput({0, 0, 0, 0, 0}, {1, 2, 3, 4, 5}));
  EXPECT_EQ(script_.Count(Call::create), 5);
  EXPECT_EQ(script_.Count(Call::wait), 1);  // the final wait only
}

TEST(BranchLedger, FiveDepositsIntoOneAccountAllApplyOneAfterAnother) {
  const auto start = std::chrono::steady_clock::now();
  const auto result = RunProgram(BranchLedger, "1 1 0 1 1 1 2 1 3 1 4 1 5 1 0");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, BranchOutput({0}, {15}));
  EXPECT_GE(took, std::chrono::milliseconds(5 * ledger::kHoldMs));
}

// Nothing is held back while the program waits: at every wait for workers
// the initial block has been written out, even though the whole input was
// there at once and no read had to wait.
TEST_F(WithSeam, InitialBlockIsOutBeforeEveryWait) {
  MemoryConsole mc("2 1 0 2 0  1 1 2 1 1 1 2 1 1 1 2 1 1 1 1 1 0 0");
  std::vector<std::string> seenAtWaits;
  script_.Before(Call::wait, kEvery, [&] { seenAtWaits.push_back(mc.out); });
  EXPECT_EQ(BranchLedger(mc.con()), 0);
  const std::string initial = BranchInitialBlock({0, 0});
  ASSERT_EQ(seenAtWaits.size(), 4u);  // three for a slot, the final one
  for (const std::string& seen : seenAtWaits) {
    EXPECT_EQ(seen, initial);
  }
  EXPECT_EQ(mc.out, initial + BranchBlock({5, 3}));
}

TEST_F(WithSeam, WorkerNotStartedStopsAfterStartedWorkers) {
  script_.Add({Call::create, 2});
  const auto result = RunProgram(BranchLedger, "1 1 0 1 1 1 1 1 1 1 1 1 0");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, BranchOutput({0}, {2}));
  EXPECT_EQ(script_.Count(Call::create), 3);  // nothing was tried after the failed one
  EXPECT_EQ(result.err.rfind("branch_ledger: transaction 3: ", 0), 0u) << result.err;
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
}

// The final block only ever shows workers that are known to have ended.
TEST_F(WithSeam, FailedFinalWaitIsWaitedAgain) {
  script_.Add({Call::wait, 0});
  const auto result = RunProgram(BranchLedger, "1 1 0 1 5 1 0");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, BranchOutput({0}, {5}));
  EXPECT_EQ(script_.Count(Call::wait), 2);
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
}

// A loaded table and the dispatch state owned by the test, so that the test
// can hold accounts' locks while the dispatch runs on a thread of its own,
// and always waits for every worker before the table goes.
class Dispatching : public WithSeam {
 protected:
  void Load(const std::string& accounts) {
    MemoryConsole mc(accounts);
    table_ = branch::LoadAccounts(mc.con(), count_);
    ASSERT_NE(table_, nullptr);
  }
  void Start(std::string transactions) {
    console_ = std::make_unique<MemoryConsole>(std::move(transactions));
    dispatcher_ = std::thread(
        [this] { status_ = branch::Dispatch(console_->con(), table_, count_, business_, slots_); });
  }
  int Finish() {
    dispatcher_.join();
    return status_;
  }
  void TearDown() override {
    if (dispatcher_.joinable()) {
      dispatcher_.join();
    }
    EXPECT_TRUE(ledger::WaitForStarted(slots_));
    ledger::CloseSlots(slots_);
    if (table_ != nullptr) {
      branch::DeleteLocks(table_, count_);
      branch::ReleaseTable(table_);
    }
  }
  ledger::BranchAccount& Entry(std::int32_t number) { return table_[number - 1]; }

  std::int32_t count_ = 0;  // accounts in the table
  ledger::BranchAccount* table_ = nullptr;
  branch::Business business_[branch::kSlots] = {};  // each slot's worker's argument
  port::ThreadHandle handles_[branch::kSlots] = {};
  ledger::WorkerSlots slots_{handles_};
  std::unique_ptr<MemoryConsole> console_;
  std::thread dispatcher_;
  int status_ = -2;
};

TEST_F(Dispatching, DifferentAccountsDoNotWaitForEachOther) {
  Load("2 1 0 2 0");
  Entry(1).lock.Enter();
  Start("1 5 2 7 0 0");
  EXPECT_EQ(Finish(), 0);
  // Account 2's worker ends while account 1 stays locked by the test.
  ASSERT_TRUE(port::WaitOne(handles_[1]));
  EXPECT_EQ(ledger::ReadBalanceUnlocked(Entry(2).balance), 7);
  EXPECT_EQ(ledger::ReadBalanceUnlocked(Entry(1).balance), 0);
  Entry(1).lock.Leave();
  ASSERT_TRUE(port::WaitOne(handles_[0]));
  EXPECT_EQ(Entry(1).balance, 5);
}

TEST_F(Dispatching, SixthTransactionTakesTheSlotThatEndedFirst) {
  Load("6 1 0 2 0 3 0 4 0 5 0 6 0");
  for (std::int32_t number = 1; number <= 5; ++number) {
    Entry(number).lock.Enter();
  }
  Gate atWait;
  script_.Before(Call::wait, 0, [&] { atWait.Pass(); });
  Start("1 10 2 20 3 30 4 40 5 50 6 -60 0 0");
  atWait.AwaitArrivals(1);
  EXPECT_EQ(script_.Count(Call::create), 5);  // the sixth waits for a slot
  atWait.Open();
  Entry(3).lock.Leave();  // slot 2's worker is the only one that can end
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(script_.Count(Call::create), 6);
  EXPECT_EQ(business_[2].account, &Entry(6));
  EXPECT_EQ(business_[2].amount, 60);
  for (std::int32_t slot : {0, 1, 3, 4}) {
    EXPECT_EQ(business_[slot].account, &Entry(slot + 1));
  }
  ASSERT_TRUE(port::WaitOne(handles_[2]));
  EXPECT_EQ(ledger::ReadBalanceUnlocked(Entry(6).balance), -60);
  for (std::int32_t number : {1, 2, 4, 5}) {
    Entry(number).lock.Leave();
  }
  ASSERT_TRUE(ledger::WaitForStarted(slots_));
  for (std::int32_t number = 1; number <= 5; ++number) {
    EXPECT_EQ(Entry(number).balance, number * 10);
  }
}

// A failed wait for a free slot ends the dispatch at once: the workers it
// leaves behind are still held on the test's lock.
TEST_F(Dispatching, FailedWaitForASlotWritesErrorAtOnce) {
  Load("1 1 0");
  Entry(1).lock.Enter();
  script_.Add({Call::wait, 0});
  Start("1 1 1 1 1 1 1 1 1 1 1 1 0 0");
  EXPECT_EQ(Finish(), ledger::kSlotWaitFailed);
  EXPECT_EQ(console_->out, "-1Error\n");
  EXPECT_EQ(console_->err, "");
  EXPECT_EQ(script_.Count(Call::create), 5);
  Entry(1).lock.Leave();
  ASSERT_TRUE(ledger::WaitForStarted(slots_));
  EXPECT_EQ(Entry(1).balance, 5);
}

// Thousands of transactions over hundreds of accounts: whatever the order in
// which the workers ran, the final block is the opening balances plus the
// deposits minus the withdrawals.
TEST(BranchLedger, RandomTransactionsMatchTheSums) {
  std::mt19937_64 random(20240611);
  // Three accounts take every fourth transaction, so that some queue on a
  // lock.
  const std::string input = ledger::test::RandomBranchInput(random, 300, 2000, INT32_MAX, 3);
  const ledger::test::BranchExpectation e = ledger::test::ReadBranch(input, 300);
  ASSERT_TRUE(e.ended);
  const auto result = RunProgram(BranchLedger, input, 4093);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, BranchOutput(e.opening, ledger::test::BranchBalances(e, e.pairs.size())));
}

}  // namespace
