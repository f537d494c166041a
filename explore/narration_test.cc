// A schedule told in steps: the steps of a known schedule, what every
// narration must agree with (the output, the amounts), where two part, and
// ledger_explore --explain.
#include "explore/narration.h"

#include <gtest/gtest.h>

#include "explore/ledger_explore.h"
#include "explore/outcome_table.h"
#include "explore/report_page.h"
#include "ledger/program_list.h"
#include "ledger/testing/lines.h"
#include "ledger/testing/memory_console.h"

namespace explore {
namespace {

using ledger::test::Lines;

const ledger::Program& Pooled() { return *ledger::FindProgram("pooled_ledger"); }

// Outcome 2 of "10 20 0": worker 1 takes the turn at the first choice, so
// its write comes before the main thread prints sn:2.
TEST(Narration, TellsEachStepOfAScheduleInTheOrderItRan) {
  const Exploration e = ExploreSchedules(Pooled(), "10 20 0");
  ASSERT_EQ(e.outcomes.size(), 2u);
  const std::vector<NarratedStep> want = {
      {0,
       {"prints \" Num:1  Original value:10000\"", "makes worker 1",
        "prints \"sn:1  Num:1  Deposit:10  Balance:10000\"", "starts worker 1"},
       {" Num:1\tOriginal value:10000", "sn:1\tNum:1\tDeposit:10\tBalance:10000"},
       {}},
      {1,
       {"takes the lock", "reads 10000, holds it 10 ms, writes 10010", "leaves the lock"},
       {},
       {{10000, 10010}}},
      {0,
       {"makes worker 2", "prints \"sn:2  Num:1  Deposit:20  Balance:10010\"", "starts worker 2"},
       {"sn:2\tNum:1\tDeposit:20\tBalance:10010"},
       {}},
      {1, {"ends"}, {}, {}},
      {2,
       {"takes the lock", "reads 10010, holds it 10 ms, writes 10030", "leaves the lock", "ends"},
       {},
       {{10010, 10030}}},
      {0,
       {"waits for every worker to end", "prints \" Num:1  Final amount:10030\""},
       {" Num:1\tFinal amount:10030"},
       {}},
  };
  const std::vector<NarratedStep> steps = Narrate(Pooled(), "10 20 0", e.outcomes[1].path);
  EXPECT_EQ(steps, want);
  // The calls that time them: main reads the balance before each line that
  // shows it, the hold sleeps under the one lock (the lone balance's, 0),
  // and the closing wait returns for both workers' ends.
  using Made = NarratedStep::Made;
  const std::vector<std::vector<Made>> calls = {
      {{'p', {}}, {'u', {}}, {'p', {}}, {'r', {1}}},
      {{'e', {0}}, {'s', {10}}, {'h', {}}, {'l', {0}}},
      {{'u', {}}, {'p', {}}, {'r', {2}}},
      {},
      {{'e', {0}}, {'s', {10}}, {'h', {}}, {'l', {0}}},
      {{'w', {1, 2}}, {'p', {}}},
  };
  ASSERT_EQ(steps.size(), calls.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].calls, calls[i]) << "step " << i + 1;
  }
  std::string json;
  PutCalls(json, calls[5]);
  EXPECT_EQ(json, R"([["w",1,2],["p"]])");
}

// Whatever the schedule, the steps print the outcome's output, line by
// line, and every worker writes what it read plus its own amount.
TEST(Narration, AgreesWithTheOutcomeAndTheAmountsOnEverySchedule) {
  const std::string input = "10 -20 30 45 0";
  // Worker K's amount stands at [K - 1]. The closing 0 of the input has no entry here, and the -20
  // checks that a withdrawal lowers the balance it read.
  const std::vector<std::int64_t> amounts = {10, -20, 30, 45};
  for (const Outcome& o : ExploreSchedules(Pooled(), input).outcomes) {
    const std::vector<NarratedStep> steps = Narrate(Pooled(), input, o.path);
    std::vector<std::string> printed;
    std::vector<int> updates(amounts.size(), 0);
    for (const NarratedStep& s : steps) {
      printed.insert(printed.end(), s.lines.begin(), s.lines.end());
      if (s.thread == 0) {
        EXPECT_TRUE(s.held.empty());
        continue;
      }
      // Four is the size of amounts; a higher worker number would index past its end below.
      ASSERT_LE(s.thread, 4);
      for (const std::string& a : s.actions) {
        long long read = 0;
        long long written = 0;
        // Both numbers are converted just when the action has the wording of a held update;
        // others, such as "takes the lock", stop the match early and are passed over. The loop
        // over held below checks the same rule on the data.
        if (std::sscanf(a.c_str(), "reads %lld, holds it 10 ms, writes %lld", &read, &written) ==
            2) {
          EXPECT_EQ(written - read, amounts[static_cast<std::size_t>(s.thread - 1)]) << a;
        }
      }
      for (const NarratedStep::Held& h : s.held) {
        EXPECT_EQ(h.written - h.read, amounts[static_cast<std::size_t>(s.thread - 1)]);
        ++updates[static_cast<std::size_t>(s.thread - 1)];
      }
      EXPECT_TRUE(steps.back().thread == 0) << "the main thread ends the run";
    }
    // The lines were gathered in step order, so this also fails when the steps are told in another
    // order than the output was written.
    EXPECT_EQ(printed, Lines(o.output.out));
    EXPECT_EQ(updates, std::vector<int>(amounts.size(), 1)) << "one held update a worker";
  }
}

// relay_ledger's worker updates the balance without a lock: its step says
// what it read and wrote, which is why sn:2 shows 10100.
TEST(Narration, AnUpdateWithoutALockSaysWhatItReadAndWrote) {
  const ledger::Program& relay = *ledger::FindProgram("relay_ledger");
  const Exploration e = ExploreSchedules(relay, "100 -30 0");
  ASSERT_EQ(e.outcomes.size(), 1u);
  const std::vector<NarratedStep> steps = Narrate(relay, "100 -30 0", e.outcomes[0].path);
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(
      steps[1],
      (NarratedStep{
          1, {"reads 10000, writes 10100 (no lock)", "ends"}, {}, {{10000, 10100, 0, false}}}));
  EXPECT_EQ(steps[3].held, (std::vector<NarratedStep::Held>{{10100, 10070, 0, false}}));
  EXPECT_EQ(steps[2].lines.back(), "sn:2\tNum:1\tWithDraw30\tBalance:10100");
}

// branch_ledger's locks are its accounts': each is named by the account's
// number, not by the order the run first took them in.
TEST(Narration, ALockOfATableIsNamedByItsAccount) {
  const ledger::Program& branch = *ledger::FindProgram("branch_ledger");
  const std::string input = "3 1 100 2 200 3 300 3 50 1 10 1 0";
  const Exploration e = ExploreSchedules(branch, input);
  ASSERT_EQ(e.outcomes.size(), 1u);
  const std::vector<NarratedStep> steps = Narrate(branch, input, e.outcomes[0].path);
  std::vector<std::string> workers;
  std::vector<NarratedStep::Held> held;
  std::vector<std::int64_t> locks;  // as the calls name them, for a page's clocks
  for (const NarratedStep& s : steps) {
    if (s.thread != 0) {
      workers.insert(workers.end(), s.actions.begin(), s.actions.end());
      held.insert(held.end(), s.held.begin(), s.held.end());
      for (const NarratedStep::Made& m : s.calls) {
        if (m.kind == 'e' || m.kind == 'l') {
          locks.push_back(m.operands[0]);
        }
      }
    }
  }
  EXPECT_EQ(locks, (std::vector<std::int64_t>{3, 3, 1, 1}));
  EXPECT_EQ(workers,
            (std::vector<std::string>{
                "takes the lock of account 3", "reads 300, holds it 10 ms, writes 350",
                "leaves the lock of account 3", "ends", "takes the lock of account 1",
                "reads 100, holds it 10 ms, writes 110", "leaves the lock of account 1", "ends"}));
  EXPECT_EQ(held, (std::vector<NarratedStep::Held>{{300, 350, 3, true}, {100, 110, 1, true}}));
  EXPECT_EQ(StepsLegend(steps).find("numbered"), std::string::npos) << StepsLegend(steps);

  // The page's boxes say it too.
  const Table t = MakeTable(e);
  const std::string page = ReportPage(
      {"branch_ledger", input, ""}, e, t, [&steps](const Table::Row&) { return steps; }, steps);
  EXPECT_NE(page.find(">account 3: 300 \u2192 350<"), std::string::npos);
  EXPECT_NE(page.find(">account 1: 100 \u2192 110<"), std::string::npos);
}

// Whether text is whole UTF-8: every lead byte followed by as many
// continuation bytes as it says.
bool WholeUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = lead < 0x80    ? 1
                          : lead >= 0xf0 ? 4
                          : lead >= 0xe0 ? 3
                          : lead >= 0xc0 ? 2
                                         : 0;
    if (n == 0 || i + n > text.size()) {
      return false;
    }
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) {
        return false;
      }
    }
    i += n;
  }
  return true;
}

// Many steps make narrow boxes: their labels, cut to fit, are cut between
// characters (an arrow is three bytes), however narrow.
TEST(Narration, ThePagesBoxLabelsAreCutBetweenCharacters) {
  const Exploration e = ExploreSchedules(Pooled(), "10 0");
  const Table t = MakeTable(e);
  bool cut = false;
  for (std::size_t count = 8; count <= 40; ++count) {
    SCOPED_TRACE(std::to_string(count) + " steps");
    std::vector<NarratedStep> steps;
    for (std::size_t i = 0; i < count; ++i) {
      steps.push_back({1, {"reads 10000, holds it 10 ms, writes 10010"}, {}, {{10000, 10010}}});
    }
    const std::string page = ReportPage(
        {"pooled_ledger", "10 0", ""}, e, t, [&steps](const Table::Row&) { return steps; }, steps);
    cut = cut || page.find("\u2026</text>") != std::string::npos;
    EXPECT_TRUE(WholeUtf8(page));
  }
  EXPECT_TRUE(cut) << "no label was cut";
}

TEST(Narration, PartsAtTheFirstStepThatDiffers) {
  const NarratedStep main{0, {"makes worker 1", "starts worker 1"}, {}, {}};
  const NarratedStep mainOn{0, {"makes worker 1", "starts worker 1", "makes worker 2"}, {}, {}};
  const NarratedStep worker{1, {"takes the lock"}, {}, {}};
  EXPECT_EQ(Parting({main, worker}, {main, worker}), SIZE_MAX);
  EXPECT_EQ(Parting({main, worker}, {mainOn, worker}), 0u);
  EXPECT_EQ(Parting({main, worker}, {main}), 1u);  // one ran on where the other had ended
  struct Note {
    NarratedStep step;
    const NarratedStep* first;
    std::string note;
  };
  // The same thread with more actions goes on, with fewer it hands the turn on, another thread
  // takes the turn, and nullptr means the run is over. The pointers are to the locals above, which
  // outlive the list.
  const std::vector<Note> notes = {
      {main, &mainOn, "in its first schedule, main goes on, and makes worker 2"},
      {mainOn, &main, "in its first schedule, main hands the turn on before it makes worker 2"},
      {worker, &main, "in its first schedule, main takes the turn here"},
      {worker, nullptr, "in its first schedule, the run has ended by now"},
  };
  for (const Note& n : notes) {
    EXPECT_EQ(PartingNote(n.step, n.first), n.note);
  }
}

TEST(Explain, TellsOneOutcomeAndMarksWhereItPartsFromTheFirst) {
  ledger::test::MemoryConsole mc("10 20 0");
  const std::vector<std::string_view> args = {"--explain", "2", "pooled_ledger"};
  EXPECT_EQ(Main(args, mc.con(), nullptr), 0) << mc.err;
  const std::vector<std::string> lines = Lines(mc.out);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "pooled_ledger, outcome 2 of 2 (15 schedules give it), told in the steps");
  EXPECT_EQ(lines[1], "of the first of them, LEDGER_SIM_PATH=1.0.0.0:");
  std::size_t marks = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("^ here it parts from outcome 1: ") != std::string::npos) {
      ++marks;
      EXPECT_TRUE(lines[i - 1].find("starts worker 1") != std::string::npos) << lines[i - 1];
    }
  }
  EXPECT_EQ(marks, 1u);
  EXPECT_NE(mc.out.find("  2. worker 1  takes the lock, reads 10000, holds it 10 ms, writes "
                        "10010, leaves the lock\n"),
            std::string::npos)
      << mc.out;
}

TEST(Explain, TellsEachWorkersUpdateWithItsAccount) {
  struct Case {
    std::string program, input, told;
  };
  const std::vector<Case> cases = {
      {"relay_ledger", "100 -30 0", "  2. worker 1  reads 10000, writes 10100 (no lock), ends\n"},
      {"branch_ledger", "3 1 100 2 200 3 300 3 50 1 10 1 0",
       "  2. worker 1  takes the lock of account 3, reads 300, holds it 10 ms, writes 350,\n"
       "               leaves the lock of account 3, ends\n"},
  };
  for (const Case& c : cases) {
    ledger::test::MemoryConsole mc(c.input);
    const std::vector<std::string_view> args = {"--explain", "1", c.program};
    EXPECT_EQ(Main(args, mc.con(), nullptr), 0) << mc.err;
    EXPECT_NE(mc.out.find(c.told), std::string::npos) << mc.out;
  }
}

TEST(Explain, RefusesAnOutcomeThatIsNotThere) {
  struct Case {
    std::vector<std::string_view> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--explain", "3", "pooled_ledger"}, "ledger_explore: --explain 3: there are 2 outcomes\n"},
      {{"--explain", "0", "pooled_ledger"},
       "ledger_explore: --explain needs an outcome's number, 1 or more, not \"0\"\n"},
      {{"--explain", "1", "--all", "pooled_ledger"},
       "ledger_explore: --all, --page and --explain: choose one\n"},
      {{"--explain", "1", "--full", "pooled_ledger"},
       "ledger_explore: --explain tells one outcome, not --full\n"},
  };
  for (const Case& c : cases) {
    ledger::test::MemoryConsole mc("10 20 0");
    EXPECT_EQ(Main(c.args, mc.con(), nullptr), 2);
    EXPECT_EQ(mc.out, "");
    EXPECT_TRUE(mc.err.starts_with(c.err)) << mc.err;
  }
}

}  // namespace
}  // namespace explore
