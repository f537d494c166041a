#include "explore/outcome_table.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <optional>
#include <set>

namespace explore {
namespace {

// Empty parts are kept and there is at least one part, even for an empty text: "a\t\tb" gives "a",
// "" and "b". Callers rely on this when they take front() without a check. The parts are views
// into text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t end = text.find(at);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) {
      return parts;
    }
    text.remove_prefix(end + 1);
  }
}

// The order matters: a '\r' is at the end only once the '\n' is gone, so "x\r\n" becomes "x".
std::string_view WithoutEnd(std::string_view line) {
  if (line.ends_with('\n')) {
    line.remove_suffix(1);
  }
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  return line;
}

std::vector<std::string_view> LinesOf(std::string_view out) {
  std::vector<std::string_view> lines = LinesWithEnds(out);
  for (std::string_view& line : lines) {
    line = WithoutEnd(line);
  }
  return lines;
}

// The column of a line that differs: when its values split into the same
// fields and just one field differs, under one key, that field; else the
// whole line.
Column ColumnOf(std::size_t place, const std::vector<std::string>& values) {
  Column c;
  c.place = place;
  c.label = "line " + std::to_string(place + 1);
  std::vector<std::vector<std::string_view>> fields;
  for (const std::string& v : values) {
    fields.push_back(Split(WithoutEnd(v), '\t'));
    // Equal field counts are what make line[f] below stay in range for every value.
    if (fields.back().size() != fields.front().size()) {
      return c;
    }
  }
  std::size_t differs = SIZE_MAX;
  for (std::size_t f = 0; f < fields.front().size(); ++f) {
    for (const auto& line : fields) {
      if (line[f] != fields.front()[f]) {
        if (differs != SIZE_MAX && differs != f) {
          return c;
        }
        differs = f;
      }
    }
  }
  // Reached when there is a single value, as at a place where some outcome has no line.
  if (differs == SIZE_MAX) {
    return c;
  }
  const std::string_view first = fields.front()[differs];
  const std::size_t colon = first.find(':');
  if (colon == std::string_view::npos) {
    return c;
  }
  // The colon is part of the key, so that one key cannot match as the mere beginning of a longer
  // one.
  const std::string_view key = first.substr(0, colon + 1);
  for (const auto& line : fields) {
    if (!line[differs].starts_with(key)) {
      return c;
    }
  }
  c.field = differs;
  c.key = std::string(key);
  // Only one field differs, so when it is not the first, the first field is the same in all the
  // values and can name the line.
  if (differs != 0 && !fields.front()[0].empty()) {
    c.label = std::string(fields.front()[0]);
  }
  return c;
}

std::string CellOf(const Column& c, std::string_view line) {
  if (c.field == SIZE_MAX) {
    return std::string(line);
  }
  const std::vector<std::string_view> fields = Split(line, '\t');
  // A line without the column's field or key is shown whole rather than cut at the wrong place.
  if (c.field >= fields.size() || !fields[c.field].starts_with(c.key)) {
    return std::string(line);
  }
  return std::string(fields[c.field].substr(c.key.size()));
}

// The whole text must be the number: "10" and "-5" pass, while "", "+5", "10 ms" and a value too
// large for 64 bits give nullopt.
std::optional<std::int64_t> Number(std::string_view text) {
  std::int64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return n;
}

// Lines that show a running balance: an opening balance ("Original value:V")
// and one line per transaction "sn:K ... Deposit:A" or "... WithDrawA": the
// amounts that the sets of a balance's reading name.
struct Amounts {
  std::int64_t opening = 0;
  std::vector<std::int64_t> bySn;  // sn K's amount at [K - 1], negative for a withdrawal
};

std::optional<Amounts> AmountsIn(std::string_view out) {
  Amounts a;
  bool opened = false;
  for (const std::string_view line : LinesOf(out)) {
    const std::vector<std::string_view> fields = Split(line, '\t');
    for (const std::string_view f : fields) {
      if (f.starts_with("Original value:")) {
        const auto v = Number(f.substr(15));
        opened = v.has_value();
        a.opening = v.value_or(0);
      }
    }
    if (!fields.front().starts_with("sn:") || fields.size() < 3) {
      continue;
    }
    const auto sn = Number(fields.front().substr(3));
    std::optional<std::int64_t> amount;
    if (fields[2].starts_with("Deposit:")) {
      amount = Number(fields[2].substr(8));
    } else if (fields[2].starts_with("WithDraw")) {
      amount = Number(fields[2].substr(8));
      amount = amount ? std::optional<std::int64_t>(-*amount) : std::nullopt;
    }
    if (!sn || !amount || *sn != static_cast<std::int64_t>(a.bySn.size()) + 1) {
      return std::nullopt;
    }
    a.bySn.push_back(*amount);
  }
  if (!opened || a.bySn.empty() || a.bySn.size() > 64) {
    return std::nullopt;
  }
  return a;
}

void PutAmount(std::string& into, std::int64_t amount) {
  if (!into.empty()) {
    into += ' ';
  }
  if (amount >= 0) {
    into += '+';
  }
  into += std::to_string(amount);
}

// What the balance on the line of sn holds and leaves out of the earlier
// amounts (of sn 1 to sn - 1), as the schedules that print it made it:
// each of sets is the workers whose updates it held, worker K applying sn
// K. "holds +10 +20, leaves out +30; or holds +30, leaves out +10 +20",
// those that leave out fewest first. A line is written before its own
// transaction's worker starts, so its own amount is never in it: a set
// that says otherwise (or names no earlier amount) is no reading at all.
std::string ReadingOf(const Amounts& a, std::size_t sn, const std::set<std::uint64_t>& sets) {
  constexpr std::size_t kWaysSaid = 2;
  const std::size_t n = std::min(sn - 1, a.bySn.size());
  const std::uint64_t earlier = n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  std::vector<std::uint64_t> ways(sets.begin(), sets.end());
  if (std::any_of(ways.begin(), ways.end(),
                  [earlier](std::uint64_t w) { return (w & ~earlier) != 0; })) {
    return "";
  }
  std::stable_sort(ways.begin(), ways.end(), [earlier](std::uint64_t x, std::uint64_t y) {
    return std::popcount(earlier & ~x) < std::popcount(earlier & ~y);
  });
  std::string said;
  for (std::size_t w = 0; w < ways.size() && w < kWaysSaid; ++w) {
    std::string held;
    std::string left;
    for (std::size_t i = 0; i < n; ++i) {
      PutAmount((ways[w] >> i & 1u) != 0 ? held : left, a.bySn[i]);
    }
    said += said.empty() ? "holds " : "; or holds ";
    said += held.empty() ? "none" : held;
    said += ", leaves out ";
    said += left.empty() ? "none" : left;
  }
  if (ways.size() > kWaysSaid) {
    const std::size_t others = ways.size() - kWaysSaid;
    said += "; or " + std::to_string(others) + (others == 1 ? " other set" : " other sets");
  }
  return said;
}

// Values in the order a reader looks for them: as numbers when they all are
// (a withdrawal's balance below zero first), else numbers in them compared
// as numbers.
void SortValues(std::vector<LineValue>& values) {
  const bool numbers = std::all_of(values.begin(), values.end(),
                                   [](const LineValue& v) { return Number(v.value).has_value(); });
  std::stable_sort(values.begin(), values.end(), [numbers](const LineValue& a, const LineValue& b) {
    if (numbers) {
      return *Number(a.value) < *Number(b.value);
    }
    return port::sim::ListedBefore({a.value, "", 0, false, {}}, {b.value, "", 0, false, {}});
  });
}

// The real runs counted on the rows of their outcomes; an outcome that is
// not listed gets a row of its own, at its place.
template <typename AddRow>
void AddRealRuns(const Exploration& e, Table& t, const AddRow& addRow) {
  t.real = !e.real.empty();
  for (const RealOutput& r : e.real) {
    if (!r.found) {
      continue;
    }
    if (r.at < t.rows.size() && t.rows[r.at].number == r.at + 1) {  // rows cut keep fewer
      t.rows[r.at].realRuns += r.runs;
      continue;
    }
    const auto row = std::find_if(t.rows.begin(), t.rows.end(),
                                  [&r](const Table::Row& x) { return x.number == r.at + 1; });
    if (row != t.rows.end()) {
      row->realRuns += r.runs;
      continue;
    }
    addRow(r.outcome, LinesOf(r.outcome.output.out), r.at + 1, false);
    t.rows.back().listed = false;
    t.rows.back().realRuns = r.runs;
  }
  std::stable_sort(t.rows.begin(), t.rows.end(),
                   [](const Table::Row& a, const Table::Row& b) { return a.number < b.number; });
}

}  // namespace

bool FitsAScreen(std::uint64_t n, bool more) { return !more && n <= kPageRows; }

std::string ReplayCommand(std::string_view program, std::string_view path) {
  return "LEDGER_SIM_PATH=" + std::string(path) + " ledger_explore " + std::string(program);
}

std::vector<const RealOutput*> RealOutputsNotFound(const Exploration& e) {
  std::vector<const RealOutput*> missing;
  for (const RealOutput& r : e.real) {
    if (!r.found) {
      missing.push_back(&r);
    }
  }
  return missing;
}

Table MakeTable(const Exploration& e, const PhaseWatch* watch) {
  Table t;
  std::vector<std::vector<std::string_view>> rowLines;  // of each outcome, split once
  for (const Outcome& o : e.outcomes) {
    if (rowLines.size() % 256 == 0 && watch != nullptr && watch->bound != nullptr &&
        !Room(*watch->bound, kTableShare)) {
      t.rowsCut = true;
      break;
    }
    rowLines.push_back(LinesOf(o.output.out));
  }
  // The lines of every place, from the search when it could say, else from
  // the outcomes listed.
  std::vector<std::vector<std::string>> at;
  std::vector<bool> more;
  if (!e.lines.empty()) {
    for (const port::sim::LinesAt& place : e.lines) {
      at.push_back(place.lines);
      more.push_back(place.more);
    }
  } else {
    for (const std::vector<std::string_view>& lines : rowLines) {
      at.resize(std::max(at.size(), lines.size()));
      for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = std::string(lines[i]) + '\n';
        if (std::find(at[i].begin(), at[i].end(), line) == at[i].end()) {
          at[i].push_back(std::move(line));
        }
      }
    }
    more.assign(at.size(), false);
  }
  // A place some outcome has no line at differs too.
  std::size_t fewest = SIZE_MAX;
  for (const std::vector<std::string_view>& lines : rowLines) {
    fewest = std::min(fewest, lines.size());
  }
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (at[i].size() == 1 && !more[i] && i < fewest) {
      t.shared.emplace_back(WithoutEnd(at[i].front()));
    } else {
      t.columns.push_back(ColumnOf(i, at[i]));
    }
  }
  const auto endsAlike = [&e](const Outcome& o) {
    return o.output.status == e.outcomes.front().output.status &&
           o.output.err == e.outcomes.front().output.err;
  };
  if (!e.outcomes.empty() && std::all_of(e.outcomes.begin(), e.outcomes.end(), endsAlike)) {
    const RunOutput& end = e.outcomes.front().output;
    for (const std::string_view line : LinesOf(end.err)) {
      t.ending.push_back("stderr: " + std::string(line));
    }
    if (end.status != 0) {
      t.ending.push_back("exit status: " + std::to_string(end.status));
    }
  }
  bool oneKey = !t.columns.empty();
  for (const Column& c : t.columns) {
    oneKey = oneKey && !c.key.empty() && c.key == t.columns.front().key;
  }
  if (oneKey) {
    t.key = t.columns.front().key.substr(0, t.columns.front().key.size() - 1);
  }

  const auto addRow = [&t](const Outcome& o, const std::vector<std::string_view>& lines,
                           std::uint64_t number, bool timed) {
    Table::Row row;
    row.number = number;
    row.outcome = &o;
    row.timed = timed;
    for (const Column& c : t.columns) {
      row.cells.push_back(c.place < lines.size() ? CellOf(c, lines[c.place]) : "-");
    }
    t.rows.push_back(std::move(row));
  };
  bool timedListed = false;
  for (std::size_t k = 0; k < rowLines.size(); ++k) {
    if (k % 256 == 0 && !Going(watch, kTableShare, "making the table", k, e.outcomes.size())) {
      t.rowsCut = true;
      break;
    }
    const bool timed = e.timedFound && e.timedAt == k;
    timedListed = timedListed || timed;
    addRow(e.outcomes[k], rowLines[k], k + 1, timed);
  }
  if (e.timedFound && !timedListed) {
    addRow(e.timed, LinesOf(e.timed.output.out), e.timedAt + 1, true);
    t.rows.back().listed = false;
  }
  AddRealRuns(e, t, addRow);

  const std::optional<Amounts> amounts =
      e.outcomes.empty() ? std::nullopt : AmountsIn(e.outcomes.front().output.out);
  for (std::size_t ci = 0; ci < t.columns.size(); ++ci) {
    const Column& c = t.columns[ci];
    std::vector<LineValue> values;
    std::optional<std::int64_t> sn;
    if (c.label.starts_with("sn:")) {
      sn = Number(std::string_view(c.label).substr(3));
    }
    for (const std::string& line : c.place < at.size() ? at[c.place] : std::vector<std::string>{}) {
      LineValue v;
      v.value = CellOf(c, WithoutEnd(line));
      const std::optional<std::int64_t> balance = Number(v.value);
      if (amounts && sn && balance && *sn >= 1 && c.key == "Balance:") {
        const auto sets = e.readings.find({*sn, *balance});
        if (sets != e.readings.end()) {
          v.reading = ReadingOf(*amounts, static_cast<std::size_t>(*sn), sets->second);
        }
      }
      values.push_back(std::move(v));
    }
    SortValues(values);
    t.values.push_back(std::move(values));
    t.moreValues.push_back(c.place < more.size() && more[c.place]);
  }
  return t;
}

namespace {

void PutPadded(std::string& into, std::string_view text, std::size_t width, bool right) {
  // Text wider than the column is written whole; without the test the unsigned difference would
  // wrap to a huge pad.
  const std::size_t pad = width > text.size() ? width - text.size() : 0;
  if (right) {
    into.append(pad, ' ');
  }
  into += text;
  if (!right) {
    into.append(pad, ' ');
  }
}

constexpr std::string_view kTimedMark = "<- timed";

// Values of a line that the summary reads out when the rows are not shown.
constexpr std::size_t kValuesSaid = 4;

// Rows are many: their cells are measured, then written a row at a time
// and handed to out as the text grows, never copied whole.
void PutRows(ledger::Output& out, std::string& text, std::string_view program, const Table& t,
             const std::vector<const Table::Row*>& rows) {
  std::vector<std::string> head{"outcome"};
  for (const Column& c : t.columns) {
    head.push_back(c.label);
  }
  head.emplace_back("schedules");
  if (t.real) {
    head.emplace_back("real runs");
  }
  std::vector<std::size_t> width;
  for (const std::string& h : head) {
    width.push_back(h.size());
  }
  const auto cellsOf = [&t](const Table::Row& r, std::vector<std::string>& cells) {
    cells.assign(1, std::to_string(r.number));
    cells.insert(cells.end(), r.cells.begin(), r.cells.end());
    cells.push_back(CountText(r.outcome->schedules, r.outcome->moreSchedules));
    if (t.real) {
      cells.push_back(std::to_string(r.realRuns));
    }
  };
  std::vector<std::string> cells;
  for (const Table::Row* r : rows) {
    cellsOf(*r, cells);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      width[i] = std::max(width[i], cells[i].size());
    }
  }
  const auto putLine = [&](const std::vector<std::string>& line, std::string_view last) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      text += "  ";
      PutPadded(text, line[i], width[i], true);
    }
    text += "  ";
    text += last;
    while (text.ends_with(' ')) {
      text.pop_back();
    }
    text += '\n';
  };
  putLine(head, "replay: " + ReplayCommand(program));
  for (std::size_t k = 0; k < rows.size(); ++k) {
    std::string last = port::sim::PathText(rows[k]->outcome->path);
    if (rows[k]->timed) {
      last += "  ";
      last += kTimedMark;
    }
    cellsOf(*rows[k], cells);
    putLine(cells, last);
    if (text.size() >= (std::size_t{1} << 16)) {
      ledger::Put(out, text);
      text.clear();
    }
  }
}

// The rows a view shows: a page of the listed ones, or without rows those
// that the timed run and the real runs gave.
std::vector<const Table::Row*> RowsShown(const Table& t, const TableView& view) {
  std::vector<const Table::Row*> rows;
  std::size_t listed = 0;
  for (const Table::Row& r : t.rows) {
    if (view.rows) {
      if (r.listed && listed++ >= view.rowsFrom && rows.size() < view.rowsShown) {
        rows.push_back(&r);
      }
    } else if (r.timed || r.realRuns > 0) {
      rows.push_back(&r);
    }
  }
  return rows;
}

// The summary line's head: "pooled_ledger: 22 outcomes over 74790
// schedules", or of a search cut short "6 outcomes found over ...".
std::string SummaryHead(std::string_view program, const Exploration& e) {
  // A listing out of room counted none: those it listed are the least.
  const std::uint64_t n = e.counted ? e.distinct : e.outcomes.size();
  return std::string(program) + ": " + (e.counted ? "" : "at least ") +
         Counted(n, e.moreDistinct, "outcome") + (e.complete || !e.counted ? "" : " found") +
         " over " + Counted(e.schedules, e.moreSchedules, "schedule");
}

}  // namespace

void PutTable(ledger::Output& out, const Exploration& e, const Table& t, const TableView& view) {
  const std::uint64_t n = e.counted ? e.distinct : e.outcomes.size();
  std::string text = SummaryHead(view.program, e) + std::string(view.tail) + "\n";
  if (!t.shared.empty() || !t.ending.empty()) {
    text += n == 1 && e.complete ? "\nIts output:\n"
            : n == 1             ? "\nThe output of the one outcome found:\n"
            : e.complete         ? "\nEvery outcome writes these lines:\n"
                                 : "\nEvery outcome found writes these lines:\n";
    for (const std::string& line : t.shared) {
      text += "  " + line + "\n";
    }
    for (const std::string& line : t.ending) {
      text += "  " + line + "\n";
    }
  }
  const Table::Row* timed = nullptr;
  for (const Table::Row& r : t.rows) {
    timed = r.timed ? &r : timed;
  }
  if (t.columns.empty()) {
    const Outcome* only = e.outcomes.empty() ? nullptr : &e.outcomes.front();
    if (only == nullptr) {
      text += "\nNo run of the search came to its end: there may be outcomes all the same.\n";
    } else {
      text += !e.complete ? "\nThe schedules the search followed give it; others may not.\n"
              : only->schedules == 1 && !only->moreSchedules
                  ? "\nIts one schedule gives it: at no point could two threads go on.\n"
                  : "\nEvery schedule gives it.\n";
      if (timed != nullptr) {
        text += "The timed run gives it too.\n";
      }
      if (t.real) {
        const std::uint64_t gave = t.rows.empty() ? 0 : t.rows.front().realRuns;
        const std::uint64_t runs = RealRunsMade(e);
        text +=
            (gave == runs ? "All " + Counted(runs, false, "real run")
                          : std::to_string(gave) + " of the " + Counted(runs, false, "real run")) +
            " of the program gave it too.\n";
      }
      text +=
          "Replay it with: " + ReplayCommand(view.program, port::sim::PathText(only->path)) + "\n";
    }
  } else {
    text += "\n";
    text += t.key.empty() ? "The lines that differ" : "The " + t.key + " on the lines that differ";
    text += ", one row per outcome, ordered by them from left to right:\n";
    const std::vector<const Table::Row*> rows = RowsShown(t, view);
    PutRows(out, text, view.program, t, rows);
    std::uint64_t after = 0;  // listed or not, the rows that come after those shown
    if (view.rows) {
      after = n - std::min<std::uint64_t>(n, view.rowsFrom + rows.size());
    } else {
      after = n - std::min<std::uint64_t>(n, rows.size());
    }
    if (after > 0 || e.moreDistinct) {
      text += "  ... " + Counted(after, e.moreDistinct, "more row") + " not shown";
      text += view.moreHint.empty() ? "" : " (" + std::string(view.moreHint) + ")";
      text += "\n";
    }
    text +=
        "\nschedules: how many sequences of choices (of which thread goes on where more than one\n"
        "  could) give the outcome; a count of ways, not how likely it is on real threads.\n";
    if (!e.complete) {
      text += "  The search was cut short: these are the schedules it followed to their end.\n";
    }
    if (t.real) {
      const std::uint64_t runs = RealRunsMade(e);
      text += "real runs: how many of " + Counted(runs, false, "run") +
              " of the program itself, on this machine's threads and\n"
              "  clock, gave the outcome.\n";
    }
    if (timed != nullptr) {
      text += std::string(kTimedMark) +
              ": what a run gives when every step is instant and every hold lasts exactly\n"
              "  its 10 ms (ties to the thread made first).\n";
    }
    text += "\nWhat each line that differs can show";
    bool readings = false;
    for (const std::vector<LineValue>& values : t.values) {
      for (const LineValue& v : values) {
        readings = readings || !v.reading.empty();
      }
    }
    if (!readings) {
      text += ":\n";
    } else if (e.complete) {
      text +=
          ", and which earlier amounts\neach balance holds and leaves out in the schedules that "
          "print it:\n";
    } else {
      text +=
          ", and which earlier amounts\neach balance holds and leaves out in the schedules "
          "searched that print it:\n";
    }
    std::size_t labelWidth = 0;
    for (const Column& c : t.columns) {
      labelWidth = std::max(labelWidth, c.label.size());
    }
    for (std::size_t ci = 0; ci < t.columns.size(); ++ci) {
      bool read = false;
      for (const LineValue& v : t.values[ci]) {
        read = read || !v.reading.empty();
      }
      text += "  ";
      PutPadded(text, t.columns[ci].label, labelWidth, false);
      if (!read) {
        for (const LineValue& v : t.values[ci]) {
          text += "  " + v.value;
        }
        text += t.moreValues[ci] ? "  ...\n" : "\n";
        continue;
      }
      // Beyond a screen of rows, a few values a line: the summary stays
      // short enough to read whatever the input.
      const std::vector<LineValue>& values = t.values[ci];
      const std::size_t said = view.rows ? values.size() : std::min(values.size(), kValuesSaid);
      for (std::size_t i = 0; i < said; ++i) {
        if (i > 0) {
          text.append(labelWidth + 2, ' ');
        }
        text += "  " + values[i].value + "  " + values[i].reading + "\n";
      }
      if (said < values.size() || t.moreValues[ci]) {
        text.append(labelWidth + 2, ' ');
        text += "  ... and " + std::string(t.moreValues[ci] ? "more than " : "") +
                std::to_string(values.size() - said) + " more, up to " +
                (t.moreValues[ci] ? "at least " : "") + values.back().value + "\n";
      }
    }
  }
  ledger::Put(out, text);
}

}  // namespace explore
