#include "explore/outcome_table.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace explore {
namespace {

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
  std::vector<std::string_view> lines;
  while (!out.empty()) {
    const std::size_t end = out.find('\n');
    const std::size_t n = end == std::string_view::npos ? out.size() : end + 1;
    lines.push_back(WithoutEnd(out.substr(0, n)));
    out.remove_prefix(n);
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
  if (differs == SIZE_MAX) {
    return c;
  }
  const std::string_view first = fields.front()[differs];
  const std::size_t colon = first.find(':');
  if (colon == std::string_view::npos) {
    return c;
  }
  const std::string_view key = first.substr(0, colon + 1);
  for (const auto& line : fields) {
    if (!line[differs].starts_with(key)) {
      return c;
    }
  }
  c.field = differs;
  c.key = std::string(key);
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
  if (c.field >= fields.size() || !fields[c.field].starts_with(c.key)) {
    return std::string(line);
  }
  return std::string(fields[c.field].substr(c.key.size()));
}

std::optional<std::int64_t> Number(std::string_view text) {
  std::int64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return n;
}

// Lines that show a running balance: an opening balance ("Original value:V")
// and one line per transaction "sn:K ... Deposit:A" or "... WithDrawA". A
// balance such a line shows is the opening one plus the amounts applied so
// far, so the amounts it leaves out can be read off it.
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
  if (!opened || a.bySn.empty() || a.bySn.size() > 20) {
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

// Which of the earlier amounts (of sn 1 to sn - 1) the balance on the line
// of sn leaves out, when it is the opening one plus the others: "+30, or
// +10 +20" when more than one set of amounts makes it. A line is written
// before its own transaction's worker starts, so its own amount is never in
// it.
std::string ReadingOf(const Amounts& a, std::size_t sn, std::int64_t balance) {
  constexpr int kWaysSaid = 2;
  std::string said;
  int ways = 0;
  const std::size_t n = std::min(sn - 1, a.bySn.size());
  for (std::uint32_t set = 0; set < (1u << n); ++set) {
    std::int64_t sum = a.opening;
    for (std::size_t i = 0; i < n; ++i) {
      if ((set >> i & 1u) != 0) {
        sum += a.bySn[i];
      }
    }
    if (sum != balance) {
      continue;
    }
    if (++ways > kWaysSaid) {
      continue;
    }
    std::string left;
    for (std::size_t i = 0; i < n; ++i) {
      if ((set >> i & 1u) == 0) {
        PutAmount(left, a.bySn[i]);
      }
    }
    said += said.empty() ? "leaves out " : ", or ";
    said += left.empty() ? "none" : left;
  }
  if (ways > kWaysSaid) {
    const int others = ways - kWaysSaid;
    said += ", or " + std::to_string(others) + (others == 1 ? " other set" : " other sets");
  }
  return said;
}

}  // namespace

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
  }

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
        v.reading = ReadingOf(*amounts, static_cast<std::size_t>(*sn), *balance);
      }
      values.push_back(std::move(v));
    }
    t.values.push_back(std::move(values));
    t.moreValues.push_back(c.place < more.size() && more[c.place]);
  }
  return t;
}

namespace {

void PutPadded(std::string& into, std::string_view text, std::size_t width, bool right) {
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
void PutRows(ledger::Output& out, std::string& text, const Table& t,
             const std::vector<const Table::Row*>& rows) {
  std::vector<std::string> head{"outcome"};
  for (const Column& c : t.columns) {
    head.push_back(c.label);
  }
  head.emplace_back("schedules");
  std::vector<std::size_t> width;
  for (const std::string& h : head) {
    width.push_back(h.size());
  }
  const auto cellsOf = [](const Table::Row& r, std::vector<std::string>& cells) {
    cells.assign(1, std::to_string(r.number));
    cells.insert(cells.end(), r.cells.begin(), r.cells.end());
    cells.push_back(CountText(r.outcome->schedules, r.outcome->moreSchedules));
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
  putLine(head, "replay with LEDGER_SIM_PATH=");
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

}  // namespace

void PutTable(ledger::Output& out, const Exploration& e, const Table& t, const TableView& view) {
  const std::uint64_t n = e.counted ? e.distinct : e.outcomes.size();
  std::string text;
  text += std::string(view.program) + ": " + Counted(n, e.moreDistinct, "outcome") + " over " +
          Counted(e.schedules, e.moreSchedules, "schedule") + std::string(view.tail) + "\n";
  if (!t.shared.empty() || !t.ending.empty()) {
    text += n == 1 ? "\nIts output:\n" : "\nEvery outcome writes these lines:\n";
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
    text += "\nEvery schedule gives it";
    if (timed != nullptr) {
      text += ", a timed run too";
    }
    text += "; replay with LEDGER_SIM_PATH=";
    text += e.outcomes.empty() ? "" : port::sim::PathText(e.outcomes.front().path);
    text += "\n";
  } else {
    text += "\n";
    text += t.key.empty() ? "The lines that differ" : "The " + t.key + " on the lines that differ";
    text += ", one row per outcome, ordered by them from left to right:\n";
    std::vector<const Table::Row*> rows;
    if (view.rows) {
      for (std::size_t k = view.rowsFrom; k < t.rows.size(); ++k) {
        rows.push_back(&t.rows[k]);
      }
    } else if (timed != nullptr) {
      rows.push_back(timed);
    }
    PutRows(out, text, t, rows);
    const std::uint64_t shown = rows.size();
    if (shown < n || e.moreDistinct) {
      text += "  ... " +
              Counted(n - std::min<std::uint64_t>(n, shown), e.moreDistinct, "more row") +
              " not shown";
      text += view.moreHint.empty() ? "" : " (" + std::string(view.moreHint) + ")";
      text += "\n";
    }
    text +=
        "\nschedules: how many sequences of choices (of which thread goes on where more than one\n"
        "  could) give the outcome; a count of ways, not how likely it is on real threads.\n";
    if (timed != nullptr) {
      text += std::string(kTimedMark) +
              ": what a run gives when every step is instant and every hold lasts exactly\n"
              "  its 10 ms (ties to the thread made first), as on a quiet machine.\n";
    }
    text += "\nWhat each line that differs can show";
    text += t.key == "Balance" && !t.values.empty() && !t.values.front().empty() &&
                    !t.values.front().front().reading.empty()
                ? ",\nand which earlier amounts each balance leaves out:\n"
                : ":\n";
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
