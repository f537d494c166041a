// The outcomes table: which lines are shared and which make columns, the
// cells read off each outcome, what each line can show, the timed run's
// outcome, and the table as the command prints it and pages it.
#include "explore/outcome_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "explore/ledger_explore.h"
#include "ledger/program_list.h"
#include "ledger/testing/lines.h"
#include "ledger/testing/memory_console.h"

namespace explore {
namespace {

using ledger::test::Lines;

const ledger::Program& Pooled() { return *ledger::FindProgram("pooled_ledger"); }

// The balance a line of an outcome shows, read without the table's code.
std::string BalanceOn(const Outcome& o, std::size_t line) {
  const std::string text = Lines(o.output.out).at(line);
  return text.substr(text.rfind("Balance:") + 8);
}

TEST(OutcomeTable, SharedLinesOnceAndAColumnOfBalancesForEachLineThatDiffers) {
  const Exploration e = ExploreSchedules(Pooled(), "10 20 30 40 0");
  const Table t = MakeTable(e);
  EXPECT_EQ(t.shared, (std::vector<std::string>{" Num:1\tOriginal value:10000",
                                                "sn:1\tNum:1\tDeposit:10\tBalance:10000",
                                                " Num:1\tFinal amount:10100"}));
  EXPECT_TRUE(t.ending.empty());
  ASSERT_EQ(t.columns.size(), 3u);
  EXPECT_EQ(t.key, "Balance");
  ASSERT_EQ(t.rows.size(), 22u);
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_EQ(t.columns[c].label, "sn:" + std::to_string(c + 2));
    EXPECT_EQ(t.columns[c].place, c + 2);  // after the opening line and sn:1
  }
  for (std::size_t k = 0; k < t.rows.size(); ++k) {
    const Table::Row& r = t.rows[k];
    EXPECT_EQ(r.number, k + 1);
    EXPECT_EQ(r.outcome, &e.outcomes[k]);
    EXPECT_EQ(r.cells, (std::vector<std::string>{BalanceOn(*r.outcome, 2), BalanceOn(*r.outcome, 3),
                                                 BalanceOn(*r.outcome, 4)}));
  }
  // Rows in the order of the balances, left to right.
  EXPECT_TRUE(std::is_sorted(t.rows.begin(), t.rows.end(), [](const auto& a, const auto& b) {
    return a.cells < b.cells;  // same widths: text order is number order
  }));
}

// On a quiet machine the main thread prints sn:1 to sn:3 before any hold
// ends, then waits for a slot: sn:4 shows the first amount only.
TEST(OutcomeTable, TheTimedOutcomeIsTheQuietMachinesOne) {
  const Exploration e = ExploreSchedules(Pooled(), "10 20 30 40 0");
  ASSERT_TRUE(e.timedFound);
  const Table t = MakeTable(e);
  const auto timed = std::find_if(t.rows.begin(), t.rows.end(), [](auto& r) { return r.timed; });
  ASSERT_NE(timed, t.rows.end());
  EXPECT_EQ(timed->cells, (std::vector<std::string>{"10000", "10000", "10010"}));
  EXPECT_EQ(std::count_if(t.rows.begin(), t.rows.end(), [](auto& r) { return r.timed; }), 1);
}

// Withdrawals put the quiet machine's outcome last but one in order; listed
// or not, it is found at its place and given a row of its own.
TEST(OutcomeTable, TheTimedOutcomeKeepsItsPlaceWhenItIsNotListed) {
  const std::string input = "-10 -20 -30 -40 0";
  const Exploration all = ExploreSchedules(Pooled(), input);
  SearchLimits one;
  one.list = 1;
  const Exploration first = ExploreSchedules(Pooled(), input, one);
  ASSERT_TRUE(all.timedFound && first.timedFound);
  EXPECT_EQ(first.timedAt, all.timedAt);
  ASSERT_GT(all.timedAt, 0u);
  EXPECT_EQ(all.outcomes[all.timedAt].output, first.timed.output);
  EXPECT_EQ(all.outcomes[all.timedAt].path, first.timed.path);
  EXPECT_EQ(all.outcomes[all.timedAt].schedules, first.timed.schedules);

  const Table t = MakeTable(first);
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_FALSE(t.rows[0].timed);
  EXPECT_TRUE(t.rows[1].timed);
  EXPECT_EQ(t.rows[1].number, all.timedAt + 1);
  EXPECT_EQ(t.rows[1].cells, MakeTable(all).rows[all.timedAt].cells);
}

TEST(OutcomeTable, WhatEachLineCanShowComesFromEveryOutcomeNotOnlyThoseListed) {
  SearchLimits one;
  one.list = 1;
  const Table t = MakeTable(ExploreSchedules(Pooled(), "10 20 30 40 0", one));
  ASSERT_EQ(t.values.size(), 3u);
  std::vector<std::string> sn4;
  for (const LineValue& v : t.values[2]) {
    sn4.push_back(v.value);
  }
  EXPECT_EQ(sn4, (std::vector<std::string>{"10010", "10020", "10030", "10040", "10050", "10060"}));
  struct Reading {
    std::size_t column;
    std::string value, reading;
  };
  const std::vector<Reading> readings = {
      {0, "10000", "holds none, leaves out +10"},
      {0, "10010", "holds +10, leaves out none"},
      {1, "10030", "holds +10 +20, leaves out none"},  // its own 30 is never in it
      // Two sets of amounts make it, and schedules give both.
      {2, "10030", "holds +10 +20, leaves out +30; or holds +30, leaves out +10 +20"},
      {2, "10060", "holds +10 +20 +30, leaves out none"},
  };
  for (const Reading& r : readings) {
    const auto& values = t.values[r.column];
    const auto v = std::find_if(values.begin(), values.end(),
                                [&r](const LineValue& x) { return x.value == r.value; });
    ASSERT_NE(v, values.end()) << r.value;
    EXPECT_EQ(v->reading, r.reading);
  }
}

TEST(OutcomeTable, WithdrawalsReadAsNegativeAmounts) {
  const Table t = MakeTable(ExploreSchedules(Pooled(), "-10 25 0"));
  ASSERT_EQ(t.values.size(), 1u);
  std::vector<std::string> readings;
  for (const LineValue& v : t.values[0]) {
    readings.push_back(v.value + ": " + v.reading);
  }
  EXPECT_EQ(readings, (std::vector<std::string>{"9990: holds -10, leaves out none",
                                                "10000: holds none, leaves out -10"}));
}

// What a balance holds and leaves out is what the schedules that print it
// did: where sums collide, the sets no schedule gives are not said, and
// each set some schedule gives is said or counted.
TEST(OutcomeTable, EachBalanceSaysTheSetsOfTheSchedulesThatPrintIt) {
  const Exploration e = ExploreSchedules(Pooled(), "10 20 30 40 50 60 0");
  const Table t = MakeTable(e);
  ASSERT_EQ(t.columns.size(), 5u);
  const auto reading = [&t](std::size_t column, const std::string& value) {
    for (const LineValue& v : t.values[column]) {
      if (v.value == value) {
        return v.reading;
      }
    }
    return std::string("(no such value)");
  };
  // At sn:5 two of the four workers before it have ended: 10030 is 10 + 20
  // and never 30 alone.
  EXPECT_EQ(reading(3, "10030"), "holds +10 +20, leaves out +30 +40");
  EXPECT_EQ(reading(3, "10060"),
            "holds +10 +20 +30, leaves out +40; or holds +20 +40, leaves out +10 +30");
  const std::vector<std::int64_t> amounts = {10, 20, 30, 40, 50, 60};
  for (std::size_t c = 0; c < t.columns.size(); ++c) {
    const std::int64_t sn = static_cast<std::int64_t>(c) + 2;
    for (const LineValue& v : t.values[c]) {
      SCOPED_TRACE("sn:" + std::to_string(sn) + " " + v.value + "  " + v.reading);
      const std::int64_t balance = std::stoll(v.value);
      const std::set<std::uint64_t>& sets = e.readings.at({sn, balance});
      std::size_t said = 0;
      std::string rest = v.reading;
      for (std::size_t at; !rest.empty();
           rest = at == std::string::npos ? "" : rest.substr(at + 5)) {
        at = rest.find("; or ");
        const std::string way = rest.substr(0, at);
        if (way.ends_with(" other set") || way.ends_with(" other sets")) {
          said += std::stoul(way);
          continue;
        }
        // "holds +10 +20, leaves out +30": the sets of the search, worker K
        // (sn K) at bit K - 1.
        ASSERT_TRUE(way.starts_with("holds ")) << way;
        std::uint64_t held = 0;
        std::int64_t sum = 10000;
        // Built piece by piece: g++ 12 warns wrongly about chains of additions.
        std::string amountsHeld = " ";
        amountsHeld += way.substr(6, way.find(", leaves out ") - 6);
        amountsHeld += ' ';
        for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(sn); ++i) {
          std::string word = " +";
          word += std::to_string(amounts[i]);
          word += ' ';
          if (amountsHeld.find(word) != std::string::npos) {
            held |= std::uint64_t{1} << i;
            sum += amounts[i];
          }
        }
        EXPECT_EQ(sum, balance) << way;
        EXPECT_EQ(sets.count(held), 1u) << way << ": a set no schedule gives";
        ++said;
      }
      EXPECT_EQ(said, sets.size()) << "a set some schedule gives is neither said nor counted";
    }
  }
}

TEST(OutcomeTable, ACutShortSearchSaysItsSetsAreOfTheSchedulesSearched) {
  SearchLimits few;
  few.maxStates = 30;
  const Exploration e = ExploreSchedules(Pooled(), "10 20 30 40 0", few);
  ASSERT_FALSE(e.complete);
  ledger::test::MemoryConsole mc("");
  PutTable(mc.con().out, e, MakeTable(e), {"pooled_ledger", "", true, 0, SIZE_MAX, ""});
  ledger::Flush(mc.con().out);
  EXPECT_NE(
      mc.out.find("each balance holds and leaves out in the schedules searched that print it:"),
      std::string::npos)
      << mc.out;
}

// The values a line can show in the order of their numbers, whether the
// search or the outcomes listed gave them: a balance below zero first.
TEST(OutcomeTable, WhatALineCanShowIsInTheOrderOfItsNumbers) {
  for (const std::size_t list : {SIZE_MAX, std::size_t{1}}) {
    SearchLimits limits;
    limits.list = list;
    const Table t = MakeTable(ExploreSchedules(Pooled(), "-20000 -30000 10 0", limits));
    ASSERT_FALSE(t.values.empty());
    for (const std::vector<LineValue>& values : t.values) {
      std::vector<std::int64_t> numbers;
      for (const LineValue& v : values) {
        numbers.push_back(std::stoll(v.value));
      }
      EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()))
          << values.front().value << " ... " << values.back().value;
    }
    ASSERT_EQ(t.values.back().size(), 4u);
    EXPECT_EQ(t.values.back().front().value, "-40000");
  }
}

// Real runs are counted on the rows of their outcomes, one not listed gets
// a row at its place, and the rows' counts add up to the runs made.
TEST(OutcomeTable, RealRunsAreCountedOnTheRowsOfTheirOutcomes) {
  const std::string input = "10 20 30 40 0";
  const Exploration all = ExploreSchedules(Pooled(), input);
  ASSERT_EQ(all.outcomes.size(), 22u);
  SearchLimits limits;
  limits.list = 3;
  for (const std::size_t k : {0u, 2u, 21u}) {
    RealOutput r;
    r.output = all.outcomes[k].output;
    r.runs = k + 1;
    limits.real.push_back(r);
  }
  const Exploration e = ExploreSchedules(Pooled(), input, limits);
  const Table t = MakeTable(e);
  EXPECT_TRUE(t.real);
  std::uint64_t counted = 0;
  for (const Table::Row& row : t.rows) {
    counted += row.realRuns;
  }
  EXPECT_EQ(counted, 1u + 3u + 22u);
  ASSERT_EQ(t.rows.size(), 4u);  // the three listed, and outcome 22's
  EXPECT_EQ(t.rows[0].realRuns, 1u);
  EXPECT_EQ(t.rows[2].realRuns, 3u);
  EXPECT_EQ(t.rows[3].number, 22u);
  EXPECT_FALSE(t.rows[3].listed);
  EXPECT_EQ(t.rows[3].realRuns, 22u);
  EXPECT_EQ(t.rows[3].cells, MakeTable(all).rows[21].cells);
  EXPECT_TRUE(RealOutputsNotFound(e).empty());
}

TEST(OutcomeTable, OneOutcomeIsAllSharedAndHowItEndsIsSaidOnce) {
  const Table t = MakeTable(ExploreSchedules(*ledger::FindProgram("direct_ledger"), "7 1.5 0"));
  EXPECT_TRUE(t.columns.empty());
  EXPECT_EQ(t.shared.size(), 3u);
  ASSERT_EQ(t.ending.size(), 2u);
  EXPECT_TRUE(t.ending[0].starts_with("stderr: direct_ledger: transaction 2: bad token"))
      << t.ending[0];
  EXPECT_EQ(t.ending[1], "exit status: 1");
}

// An exploration of outcomes given by hand, listed and counted alike.
Exploration OfOutputs(const std::vector<std::string>& outs) {
  Exploration e;
  for (const std::string& out : outs) {
    Outcome o;
    o.output.out = out;
    o.schedules = 1;
    e.outcomes.push_back(std::move(o));
  }
  e.distinct = e.outcomes.size();
  e.counted = true;
  return e;
}

TEST(OutcomeTable, ALineThatDiffersInTwoFieldsIsShownWhole) {
  // One field differing makes a column of that field; two make a column of
  // the whole line, since either field alone would hide the other.
  const Table t = MakeTable(OfOutputs(
      {"head\nsn:2\tA:1\tB:5\nsn:3\tA:7\tB:1\n", "head\nsn:2\tA:2\tB:6\nsn:3\tA:7\tB:2\n"}));
  EXPECT_EQ(t.shared, (std::vector<std::string>{"head"}));
  ASSERT_EQ(t.columns.size(), 2u);
  EXPECT_EQ(t.columns[0].label, "line 2");
  EXPECT_EQ(t.columns[0].field, SIZE_MAX);
  EXPECT_EQ(t.columns[1].label, "sn:3");
  EXPECT_EQ(t.columns[1].key, "B:");
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0].cells, (std::vector<std::string>{"sn:2\tA:1\tB:5", "1"}));
  EXPECT_EQ(t.rows[1].cells, (std::vector<std::string>{"sn:2\tA:2\tB:6", "2"}));
}

TEST(OutcomeTable, ALineSomeOutcomeDoesNotWriteIsNotShared) {
  // The same line wherever it is written, but one outcome stops before it:
  // a column, with "-" for the outcome that has no such line.
  const Table t = MakeTable(OfOutputs({"a\n", "a\nb\n"}));
  EXPECT_EQ(t.shared, (std::vector<std::string>{"a"}));
  ASSERT_EQ(t.columns.size(), 1u);
  EXPECT_EQ(t.columns[0].place, 1u);
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0].cells, (std::vector<std::string>{"-"}));
  EXPECT_EQ(t.rows[1].cells, (std::vector<std::string>{"b"}));
}

struct Command {
  int status;
  std::string out;
  std::string err;
};

Command RunCommand(std::vector<std::string_view> args, std::string input) {
  ledger::test::MemoryConsole mc(std::move(input));
  const int status = Main(args, mc.con(), nullptr);
  return {status, mc.out, mc.err};
}

// The rows of a printed table: the lines that start with a row's number
// (those of what a line can show say what it leaves out).
std::vector<std::string> RowNumbers(const std::string& out) {
  std::vector<std::string> rows;
  for (const std::string& line : Lines(out)) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && std::isdigit(static_cast<unsigned char>(line[first])) &&
        line.find("leaves out") == std::string::npos) {
      rows.push_back(line.substr(first, line.find(' ', first) - first));
    }
  }
  return rows;
}

// No input's complete search gives exactly 40 or 41 outcomes, and a
// search cut short jumps past them, so the edge is tried on the count.
TEST(OutcomeTable, ExactlyAScreenOfOutcomesShowsEveryRowAndOneMoreShowsNone) {
  struct Case {
    std::uint64_t outcomes;
    bool more;
    bool fits;
  };
  const Case cases[] = {
      {1, false, true},           {kPageRows, false, true}, {kPageRows + 1, false, false},
      {UINT64_MAX, false, false}, {1, true, false},  // more than 64 bits count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitsAScreen(c.outcomes, c.more), c.fits) << c.outcomes << (c.more ? " and more" : "");
  }
}

TEST(OutcomeTable, MoreOutcomesThanAScreenArePagedOnRequestAndSummedUpAlways) {
  const std::string input = "1 2 4 8 16 32 0";  // 433 outcomes
  const Command screen = RunCommand({"pooled_ledger"}, input);
  ASSERT_EQ(screen.status, 0) << screen.err;
  EXPECT_TRUE(screen.out.starts_with("pooled_ledger: 433 outcomes over ")) << screen.out;
  EXPECT_EQ(RowNumbers(screen.out).size(), 1u) << "only the timed row" << screen.out;
  EXPECT_NE(screen.out.find("<- timed"), std::string::npos);
  EXPECT_NE(screen.out.find("... 432 more rows not shown (--page 1 shows the first 40, --all every "
                            "row)\n"),
            std::string::npos)
      << screen.out;
  EXPECT_NE(screen.out.find("\nWhat each line that differs can show"), std::string::npos);

  const Command second = RunCommand({"--page", "2", "pooled_ledger"}, input);
  std::vector<std::string> want;
  for (int k = 41; k <= 80; ++k) {
    want.push_back(std::to_string(k));
  }
  EXPECT_EQ(RowNumbers(second.out), want);
  EXPECT_NE(second.out.find("(--page 3 shows the next page, --all every row)"), std::string::npos);

  const Command all = RunCommand({"--all", "pooled_ledger"}, input);
  EXPECT_EQ(RowNumbers(all.out).size(), 433u);
  EXPECT_EQ(all.out.find(" not shown"), std::string::npos);
}

}  // namespace
}  // namespace explore
