// The readers and generators that other tests lean on: a reader that took
// too much for well formed, or a lag check that let a line miss a third
// amount, would let those tests pass on a broken program.
#include "ledger/testing/lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ledger/testing/inputs.h"
#include "ledger/testing/oracle.h"

namespace ledger::test {
namespace {

// The withdrawal has the largest magnitude an input can give, so its delta and the balances after
// it need correct signs and 64-bit parsing: 10005 - 2147483648 is -2147473643.
TEST(ParseRun, ReadsTheLinesOfARun) {
  const ParsedRun run = ParseRun(
      " Num:1\tOriginal value:10000\n"
      "sn:1\tNum:1\tDeposit:5\tBalance:10005\n"
      "sn:2\tNum:1\tWithDraw2147483648\tBalance:-2147473643\n"
      " Num:1\tFinal amount:-2147473643\n");
  EXPECT_TRUE(run.wellFormed);
  // An assertion that ends the test, since the lines below index run.tx.
  ASSERT_EQ(run.tx.size(), 2U);
  EXPECT_EQ(run.tx[1].sn, 2);
  EXPECT_EQ(run.tx[1].delta, -2147483648LL);
  EXPECT_EQ(run.tx[1].balance, -2147473643LL);
  EXPECT_TRUE(run.closed);
  EXPECT_EQ(run.closing, -2147473643LL);
}

// Each text differs from a good run in one respect, so a reader that loosens a single check fails
// on its own case. The last two break the rule that the closing line comes once and last.
TEST(ParseRun, RefusesWhatTheProgramsNeverWrite) {
  const std::string opening = OpeningLine();
  for (const std::string& out : {
           std::string(""),
           std::string(" Num:1\tOriginal value:10001\n"),
           opening + "sn:1\tNum:1\tDeposit:5\tBalance:10005",    // no line end
           opening + "sn:1\tNum:1\tDeposit:-5\tBalance:9995\n",  // a sign on the amount
           opening + "sn:1\tNum:1\tDeposit:0\tBalance:10000\n",
           opening + "sn:1\tNum:2\tDeposit:5\tBalance:10005\n",
           opening + "sn:1\tNum:1\tDeposit:5\tBalance:10005 \n",
           opening + " Num:1\tFinal amount:10000\n Num:1\tFinal amount:10000\n",
           opening + " Num:1\tFinal amount:10000\nsn:1\tNum:1\tDeposit:5\tBalance:10005\n",
       }) {
    SCOPED_TRACE(out);
    EXPECT_FALSE(ParseRun(out).wellFormed);
  }
}

TEST(SumOfAtMostTwo, OneOrTwoAmountsAtDifferentPlaces) {
  const std::vector<std::int32_t> amounts = {10, -25, 40, 40};
  // A gap of 0 needs no amounts, so it holds even for an empty list.
  EXPECT_TRUE(SumOfAtMostTwo(0, {}));
  EXPECT_TRUE(SumOfAtMostTwo(-25, amounts));
  EXPECT_TRUE(SumOfAtMostTwo(-15, amounts));  // 10 and -25
  EXPECT_TRUE(SumOfAtMostTwo(80, amounts));   // the two 40s
  EXPECT_FALSE(SumOfAtMostTwo(20, amounts));  // 10 would count twice
  EXPECT_FALSE(SumOfAtMostTwo(25, amounts));  // three of them: 10 - 25 + 40
  EXPECT_FALSE(SumOfAtMostTwo(10, {}));
}

// The cases follow the order of LagProblem's checks: the number of lines, then each line's sn and
// amount, then its balance.
TEST(LagProblem, NamesTheFirstLineThatIsWrong) {
  const std::vector<std::int32_t> vals = {10, 20, 30, 40};
  const auto run = [](std::vector<TxLine> tx) {
    ParsedRun r;
    r.wellFormed = true;
    r.tx = std::move(tx);
    return r;
  };
  EXPECT_EQ(LagProblem(run({{1, 10, 10000}, {2, 20, 10000}, {3, 30, 10010}, {4, 40, 10030}}), vals),
            "");
  EXPECT_EQ(LagProblem(run({{1, 10, 10000}}), vals), "1 transaction lines for 4 amounts");
  EXPECT_EQ(LagProblem(run({{1, 10, 10000}, {3, 20, 10010}, {3, 30, 10030}, {4, 40, 10060}}), vals),
            "transaction line 2: sn 3 amount 20, not sn 2 amount 20");
  EXPECT_EQ(LagProblem(run({{1, 10, 10000}, {2, 20, 10010}, {3, 30, 10030}, {4, 40, 10000}}), vals),
            "transaction line 4: shows 10000, all amounts before it give 10060");
}

// Generators and oracle check each other here: an input that one wrote and the other misread would
// otherwise spoil the tests that use both.
TEST(Inputs, TheOracleReadsBackWhatWasGenerated) {
  std::mt19937_64 random(3);
  // With so small a limit, one draw in 15 is 0 on average, so 50 amounts very likely exercise the
  // drawing again.
  const std::vector<std::int32_t> vals = RandomAmounts(random, 50, 7);
  for (const std::int32_t v : vals) {
    EXPECT_NE(v, 0);
    EXPECT_LE(v < 0 ? -v : v, 7);
  }
  // Six to a line leaves two amounts on the last line, so the terminating 0 has to be found after
  // them on that same line.
  const Amounts a = ReadAmounts(AmountsInput(vals, 6));
  EXPECT_TRUE(a.ended);
  EXPECT_EQ(a.vals, vals);

  const BranchExpectation e = ReadBranch(RandomBranchInput(random, 4, 40, 100, 2), 4);
  EXPECT_FALSE(e.tableRefused);
  EXPECT_TRUE(e.ended);
  EXPECT_EQ(e.opening.size(), 4U);
  // Stops here on a wrong count; with no pairs at all, the loop below would pass without checking
  // anything.
  ASSERT_EQ(e.pairs.size(), 40U);
  // Every fourth transaction, from the first, must be on account 1 or 2, as hot is 2. The others
  // may fall on any of the four accounts and are not checked.
  for (std::size_t t = 0; t < e.pairs.size(); t += 4) {
    EXPECT_LE(e.pairs[t].first, 2) << "transaction " << t;
  }
}

}  // namespace
}  // namespace ledger::test
