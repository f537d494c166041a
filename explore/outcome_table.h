// The outcomes of an exploration as a table a reader can scan: the lines
// that every outcome writes once, then one row per outcome with a column
// for each line that differs, then what each of those lines can show.
//
// Example, for pooled_ledger on "10 20 30 40 0":
//   Every outcome writes:
//      Num:1	Original value:10000
//     sn:1	Num:1	Deposit:10	Balance:10000
//      Num:1	Final amount:10100
//   The Balance on the lines that differ, ...:
//     outcome   sn:2   sn:3   sn:4  schedules  replay with LEDGER_SIM_PATH=
//           1  10000  10000  10010       1890  0.0.0.0.0.0.0.0.0.0.0  <- timed
//     ...
// A column shows the one field of its line that differs (the Balance),
// when the line's other fields never do; else the whole line.
#ifndef EXPLORE_OUTCOME_TABLE_H_
#define EXPLORE_OUTCOME_TABLE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "explore/exploration.h"
#include "explore/phase_watch.h"
#include "ledger/output.h"

namespace explore {

struct Column {
  std::size_t place = 0;  // which line of the output, from 0
  std::string label;      // "sn:4", or "line 5"
  // The field the column shows, by its place among the line's tab-separated
  // fields, and the key it starts with ("Balance:"): SIZE_MAX for the whole
  // line.
  std::size_t field = SIZE_MAX;
  std::string key;
};

// One value a line can show, with what it tells: for lines that show a
// balance made of the transactions' amounts, which of the amounts so far
// it holds and which it leaves out, as the schedules that print it made it
// (Exploration::readings).
struct LineValue {
  std::string value;
  std::string reading;  // empty when there is nothing to say
};

struct Table {
  std::vector<std::string> shared;  // the lines every outcome writes, without line ends
  // How every outcome ends, when they all end alike and not quietly:
  // "stderr: <its line>", "exit status: N".
  std::vector<std::string> ending;
  std::vector<Column> columns;
  // The key all columns show, when they show one ("Balance").
  std::string key;
  struct Row {
    std::uint64_t number = 0;  // its place in the order of outcomes, from 1
    std::vector<std::string> cells;
    const Outcome* outcome = nullptr;
    bool timed = false;
    bool listed = true;          // one of e.outcomes
    std::uint64_t realRuns = 0;  // how many of the real runs gave it
  };
  // Those of e.outcomes, then in their order those of the timed outcome and
  // of the real runs' outputs that are not among them.
  std::vector<Row> rows;
  bool real = false;  // real runs were made: the rows count them
  // Rows of e.outcomes left out for want of memory (the timed one and the
  // real runs' kept).
  bool rowsCut = false;
  std::vector<std::vector<LineValue>> values;  // by column: what its line can show
  std::vector<bool> moreValues;                // by column: more than those
};

// The table of e, whose outcomes are the first ones in order; with watch,
// rows stop where the process has no room for more (rowsCut).
Table MakeTable(const Exploration& e, const PhaseWatch* watch = nullptr);

// Writes the table for a terminal. With rows false, only the count of rows
// is said (with how to see them), and the rows of the timed outcome and of
// the real runs; the summary of values is written either way. With rows,
// the listed rows from rowsFrom (from 0), rowsShown of them, as a page.
struct TableView {
  std::string_view program;
  std::string_view tail;  // the end of the summary line: " (every state explored: ...)"
  bool rows = true;
  std::size_t rowsFrom = 0;
  std::size_t rowsShown = SIZE_MAX;
  std::string_view moreHint;  // what shows the rows not shown, as "--page 2"
};

// Rows of the table that one screen holds: more are shown a page at a time,
// when asked for.
inline constexpr std::size_t kPageRows = 40;

// Whether the rows of n outcomes (more: past what 64 bits count) are shown
// unasked: when they fit one screen.
bool FitsAScreen(std::uint64_t n, bool more);

// The command that replays a row's path, for the replay column's head:
// "LEDGER_SIM_PATH=<path> ledger_explore pooled_ledger".
std::string ReplayCommand(std::string_view program, std::string_view path = "<path>");

// The real runs' outputs that are in no outcome: none when the search
// counted every outcome, unless the explorer is at fault.
std::vector<const RealOutput*> RealOutputsNotFound(const Exploration& e);
void PutTable(ledger::Output& out, const Exploration& e, const Table& table, const TableView& view);

}  // namespace explore

#endif  // EXPLORE_OUTCOME_TABLE_H_
