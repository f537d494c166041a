#include "explore/report_page.h"

#include <algorithm>
#include <map>

#include "explore/page_assets.h"

namespace explore {
namespace {

// The policy lets in only the page's own style and script, by their SHA-256
// (base64), which the build computes from their files (page/): nothing else
// runs, whatever a text smuggles in.
std::string Head() {
  return std::string(
             "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
             "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
             "style-src '") +
         std::string(page::kReportStyleHash) + "'; script-src '" +
         std::string(page::kReportScriptHash) +
         "'; base-uri 'none'; form-action 'none'\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
}

// The length of the UTF-8 sequence that starts s (its first byte past
// `at`), or 0 when the bytes there are not one: a stray continuation byte,
// a sequence cut short, an overlong form, a surrogate or a number past
// U+10FFFF. Sets cp to the character.
std::size_t SequenceAt(std::string_view s, std::size_t at, char32_t& cp) {
  const auto b = [&s, at](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  std::size_t n = 0;
  char32_t least = 0;
  if ((lead & 0xe0) == 0xc0) {
    n = 2;
    cp = lead & 0x1fu;
    least = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    n = 3;
    cp = lead & 0x0fu;
    least = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    n = 4;
    cp = lead & 0x07u;
    least = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - at < n) {
    return 0;
  }
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xc0) != 0x80) {
      return 0;
    }
    cp = (cp << 6) | (b(i) & 0x3fu);
  }
  if (cp < least || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
    return 0;
  }
  return n;
}

// Characters that would change how the text around them reads or breaks
// the page: C0 and C1 controls but tab and line feed, and the marks that
// reorder text right to left.
bool Hidden(char32_t cp) {
  return (cp < 0x20 && cp != '\t' && cp != '\n') || (cp >= 0x7f && cp <= 0x9f) || cp == 0x061c ||
         cp == 0x200e || cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// The first `chars` characters of s, cut where a character begins (a byte
// that starts no character counts as one).
std::string_view FirstChars(std::string_view s, std::size_t chars) {
  std::size_t at = 0;
  for (; at < s.size() && chars > 0; --chars) {
    char32_t cp = 0;
    at += std::max<std::size_t>(1, SequenceAt(s, at, cp));
  }
  return s.substr(0, at);
}

std::size_t CharsIn(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < s.size(); ++n) {
    char32_t cp = 0;
    at += std::max<std::size_t>(1, SequenceAt(s, at, cp));
  }
  return n;
}

// What a step's box says in the picture: a worker's read and write (with
// its account, where a table has several), the balances of the lines the
// main thread printed, or its first action.
std::string BoxLabel(const NarratedStep& step) {
  if (!step.held.empty()) {
    const NarratedStep::Held& h = step.held.front();
    const std::string account = h.account != 0 ? "account " + std::to_string(h.account) + ": " : "";
    return account + std::to_string(h.read) + " \u2192 " + std::to_string(h.written);
  }
  std::string printed;
  for (const std::string& line : step.lines) {
    const std::size_t sn = line.find("sn:");
    const std::size_t balance = line.rfind("Balance:");
    if (sn == 0 && balance != std::string::npos) {
      if (!printed.empty()) {
        printed += ' ';
      }
      printed.append(line, 0, line.find('\t'));
      printed += '=';
      printed.append(line, balance + 8);
    }
  }
  if (!printed.empty()) {
    return printed;
  }
  return step.actions.empty() ? "" : step.actions.front();
}

// One lane per thread, one box per step, left to right in the order of the
// steps: who had the turn when, and what the others could not do meanwhile.
void PutSteps(std::string& html, const std::vector<NarratedStep>& steps, std::size_t parts) {
  std::map<std::int64_t, int> lane;
  for (const NarratedStep& s : steps) {
    lane.emplace(s.thread, 0);
  }
  int next = 0;
  for (auto& [thread, at] : lane) {
    at = next++;
  }
  constexpr int kLabel = 90;
  constexpr int kLane = 34;
  constexpr int kMaxWidth = 1560;
  const int count = std::max<int>(1, static_cast<int>(steps.size()));
  const int column = std::clamp((kMaxWidth - kLabel) / count, 8, 150);
  const int width = kLabel + column * count + 4;
  const int height = kLane * next + 22;
  html += "<svg class=\"schedule\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
          std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
          std::to_string(width) + " " + std::to_string(height) + "\">\n";
  for (const auto& [thread, at] : lane) {
    html += "<text class=\"lane\" x=\"4\" y=\"" + std::to_string(at * kLane + 22) + "\">" +
            HtmlEscaped(ThreadName(thread)) + "</text>\n";
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const NarratedStep& s = steps[i];
    const int x = kLabel + column * static_cast<int>(i);
    const int y = lane[s.thread] * kLane + 4;
    std::string words;
    for (const std::string& a : s.actions) {
      words += (words.empty() ? "" : ", ") + a;
    }
    html += "<g class=\"step " + std::string(s.thread == 0 ? "main" : "worker") +
            (i == parts ? " parts" : "") + "\" data-step=\"" + std::to_string(i + 1) +
            "\"><title>" + std::to_string(i + 1) + ". " + HtmlEscaped(ThreadName(s.thread)) + ": " +
            HtmlEscaped(words) + "</title><rect x=\"" + std::to_string(x + 1) + "\" y=\"" +
            std::to_string(y) + "\" width=\"" + std::to_string(column - 3) + "\" height=\"" +
            std::to_string(kLane - 8) + "\" rx=\"3\"/>";
    // A label cut to what fits, 7 px a character (not a byte: an arrow is
    // three), and only between characters; the title has it all.
    std::string label = BoxLabel(s);
    const auto fits = static_cast<std::size_t>(std::max(0, (column - 9) / 7));
    const std::size_t chars = CharsIn(label);
    if (chars > fits && fits > 3) {
      label = std::string(FirstChars(label, fits - 1)) + "\u2026";
    }
    if (chars <= fits || fits > 3) {
      html += "<text x=\"" + std::to_string(x + 5) + "\" y=\"" + std::to_string(y + 17) + "\">" +
              HtmlEscaped(label) + "</text>";
    }
    html += "</g>\n";
  }
  html += "<text x=\"" + std::to_string(kLabel) + "\" y=\"" + std::to_string(height - 4) +
          "\">step 1 \u2192 " + std::to_string(steps.size()) +
          " (hover a box for its words)</text>\n";
  html += "</svg>\n";
}

}  // namespace

std::string ShortInput(std::string_view input) {
  std::string shown;
  bool space = false;
  for (const char c : input) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = !shown.empty();
      continue;
    }
    if (space) {
      shown += ' ';
      space = false;
    }
    shown += c;
  }
  constexpr std::size_t kShown = 80;
  return CharsIn(shown) > kShown ? std::string(FirstChars(shown, kShown)) + " ..." : shown;
}

namespace {

// What the real runs column counts, and what a search cut short says of
// its counts: " real runs: ...".
std::string RealRunsNote(const Exploration& e, const Table& t) {
  std::string note;
  if (!e.complete) {
    note +=
        " The search was cut short: the counts are of the schedules it followed to their end, "
        "and there may be more outcomes.";
  }
  if (t.real) {
    const std::uint64_t runs = RealRunsMade(e);
    note += " <b>real runs</b>: how many of " + Counted(runs, false, "run") +
            " of the program itself, on the threads and clock of the machine that made this "
            "page, gave the outcome.";
  }
  return note;
}

}  // namespace

std::string HtmlEscaped(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (std::size_t at = 0; at < s.size();) {
    char32_t cp = 0;
    const std::size_t n = SequenceAt(s, at, cp);
    if (n == 0 || (n == 1 && Hidden(cp))) {
      // A byte that is no character, or a control: its number, as text.
      const auto byte = static_cast<unsigned char>(s[at]);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
      ++at;
      continue;
    }
    if (Hidden(cp)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) {
        out += kHex[(cp >> shift) & 0xf];
      }
      at += n;
      continue;
    }
    switch (cp) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.append(s, at, n);
    }
    at += n;
  }
  return out;
}

namespace {

// A row's first schedule, drawn and told: its section, shown when the row
// is clicked.
std::string StepsSection(const Table::Row& r, const std::vector<NarratedStep>& steps,
                         const std::vector<NarratedStep>& first) {
  std::string html;
  const std::string k = std::to_string(r.number);
  const std::size_t parts = r.number == 1 ? SIZE_MAX : Parting(steps, first);
  html += "<section class=\"outcome\" id=\"outcome-" + k + "\">\n<h2>Outcome " + k +
          (r.timed ? " <span class=\"timed\">timed</span>" : "") + ": its first schedule, " +
          "LEDGER_SIM_PATH=" + HtmlEscaped(port::sim::PathText(r.outcome->path)) + "</h2>\n";
  PutSteps(html, steps, parts);
  std::string legend = StepsLegend(steps);
  legend[0] = 'O';
  html += "<p class=\"note\">" + HtmlEscaped(legend) + ".</p>\n<ol class=\"steps\">\n";
  for (std::size_t s = 0; s < steps.size(); ++s) {
    const NarratedStep& step = steps[s];
    std::string words;
    for (const std::string& a : step.actions) {
      words += (words.empty() ? "" : ", ") + a;
    }
    html += std::string(s == parts ? "<li class=\"parts\">" : "<li>") + "<span class=\"who\">" +
            HtmlEscaped(ThreadName(step.thread)) + "</span> " + HtmlEscaped(words);
    if (s == parts) {
      html += "<br><b>here it parts from outcome 1:</b> " +
              HtmlEscaped(PartingNote(step, s < first.size() ? &first[s] : nullptr));
    }
    html += "</li>\n";
  }
  html += "</ol>\n</section>\n";
  return html;
}

// A row of the table: a link to its steps when the page holds them.
std::string RowOf(const Table& t, const Table::Row& r, bool told) {
  const std::string k = std::to_string(r.number);
  std::string html = "<tr id=\"row-" + k + "\"" + (told ? " data-outcome=\"" + k + "\"" : "") +
                     (r.timed ? " class=\"timed\"" : "") + "><td>" +
                     (told ? "<a href=\"#outcome-" + k + "\">" + k + "</a>" : k) + "</td>";
  for (const std::string& cell : r.cells) {
    html += "<td class=\"value\">" + HtmlEscaped(cell) + "</td>";
  }
  html += "<td>" + CountText(r.outcome->schedules, r.outcome->moreSchedules) + "</td>" +
          (t.real ? "<td class=\"real\">" + std::to_string(r.realRuns) + "</td>" : "") + "<td>" +
          (r.timed ? "<span class=\"timed\">timed</span>" : "") + "</td><td class=\"path\">" +
          HtmlEscaped(port::sim::PathText(r.outcome->path)) + "</td></tr>\n";
  return html;
}

std::string Megabytes(std::size_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

}  // namespace

std::string ReportPage(const PageFacts& facts, const Exploration& e, const Table& t,
                       const std::function<std::vector<NarratedStep>(const Table::Row&)>& narrate,
                       const std::vector<NarratedStep>& first, const PhaseWatch* watch) {
  const std::uint64_t n = e.counted ? e.distinct : e.outcomes.size();
  const std::string title =
      HtmlEscaped(std::string(facts.program) + " on " + ShortInput(facts.input));
  std::string html = Head();
  html += "<title>" + title + "</title>\n";
  html += "<style>";
  html += page::kReportStyle;
  html += "</style>\n";
  html += "</head>\n<body>\n<h1>" + title + "</h1>\n";
  html += "<p class=\"summary\">" + Counted(n, e.moreDistinct, "outcome") +
          (e.complete ? "" : " found") + " over " +
          Counted(e.schedules, e.moreSchedules, "schedule") + HtmlEscaped(facts.tail) + "</p>\n";
  if (!t.shared.empty() || !t.ending.empty()) {
    html += n == 1 && e.complete ? "<h2>Its output</h2>\n"
            : n == 1             ? "<h2>The output of the one outcome found</h2>\n"
            : e.complete         ? "<h2>Every outcome writes these lines</h2>\n"
                                 : "<h2>Every outcome found writes these lines</h2>\n";
    html += "<pre class=\"shared\">";
    for (const std::string& line : t.shared) {
      html += HtmlEscaped(line) + "\n";
    }
    for (const std::string& line : t.ending) {
      html += "<i>" + HtmlEscaped(line) + "</i>\n";
    }
    html += "</pre>\n";
  }
  html += "<h2>" +
          HtmlEscaped(t.columns.empty() ? std::string("The outcome")
                      : t.key.empty()   ? std::string("The lines that differ")
                                        : "The " + t.key + " on the lines that differ") +
          "</h2>\n<p class=\"note\">One row per outcome, ordered by its lines from left to right. "
          "Click a row to see its first schedule step by step. <b>schedules</b>: how many "
          "sequences of choices (of which thread goes on where more than one could) give the "
          "outcome; a count of ways, not how likely it is on real threads. "
          "<span class=\"timed\">timed</span>: what a run gives when every step is instant and "
          "every hold lasts exactly its 10 ms, ties to the thread made first." +
          RealRunsNote(e, t) + "</p>\n";
  html += "<table id=\"outcomes\">\n<thead><tr><th>outcome</th>";
  for (const Column& c : t.columns) {
    html += "<th>" + HtmlEscaped(c.label) + "</th>";
  }
  html += std::string("<th>schedules</th>") + (t.real ? "<th>real runs</th>" : "") +
          "<th></th><th>replay: " + HtmlEscaped(ReplayCommand(facts.program)) +
          "</th></tr></thead>\n<tbody>\n";
  // The timed row's steps are kept whatever the size; the rows come next,
  // within three quarters of the bound; other rows' steps fill the rest.
  const Table::Row* timedRow = nullptr;
  for (const Table::Row& r : t.rows) {
    timedRow = r.timed ? &r : timedRow;
  }
  const std::string timedSteps =
      timedRow != nullptr ? StepsSection(*timedRow, narrate(*timedRow), first) : "";
  const std::size_t rowsBound = facts.maxBytes / 4 * 3;
  std::size_t size = html.size() + timedSteps.size();
  std::size_t rowsKept = 0;
  bool roomy = true;  // the process has room
  for (const Table::Row& r : t.rows) {
    const std::size_t row = RowOf(t, r, true).size();
    if (size + row > rowsBound ||
        (rowsKept % 256 == 0 &&
         !(roomy = Going(watch, kWholeShare, "writing the page", rowsKept, t.rows.size())))) {
      break;
    }
    size += row;
    ++rowsKept;
  }
  // Which rows' steps fit, in order after the timed one's.
  std::vector<std::string> sections;
  std::vector<bool> told(rowsKept, false);
  for (std::size_t i = 0; i < rowsKept; ++i) {
    told[i] = &t.rows[i] == timedRow;
  }
  for (std::size_t i = 0; i < rowsKept && roomy; ++i) {
    const Table::Row& r = t.rows[i];
    if (&r == timedRow) {
      continue;
    }
    if (!(roomy = Going(watch, kWholeShare, "writing the page", i, rowsKept))) {
      break;
    }
    std::string section = StepsSection(r, narrate(r), first);
    if (size + section.size() > facts.maxBytes) {
      break;
    }
    size += section.size();
    sections.push_back(std::move(section));
    told[i] = true;
  }
  for (std::size_t i = 0; i < rowsKept; ++i) {
    html += RowOf(t, t.rows[i], told[i]);
  }
  std::uint64_t onPage = rowsKept;
  if (timedRow != nullptr && static_cast<std::size_t>(timedRow - t.rows.data()) >= rowsKept) {
    html += RowOf(t, *timedRow, true);
    ++onPage;
  }
  html += "</tbody>\n</table>\n";
  if (onPage < n || e.moreDistinct) {
    html += "<p class=\"note\">... and " +
            CountText(n - std::min<std::uint64_t>(n, onPage), e.moreDistinct) +
            " more outcomes, not on this page";
    if (rowsKept < t.rows.size()) {
      html += roomy ? " (the page holds at most " + Megabytes(facts.maxBytes) + ")"
                    : " (the memory bound, --max-memory, was reached)";
    }
    html += ": ledger_explore --all lists every row.</p>\n";
  }
  // The rows told are the first ones, and the timed one wherever it is.
  const auto firstUntold =
      static_cast<std::size_t>(std::find(told.begin(), told.end(), false) - told.begin());
  if (firstUntold < rowsKept) {
    const bool timedLater =
        timedRow != nullptr && static_cast<std::size_t>(timedRow - t.rows.data()) > firstUntold;
    html += "<p class=\"note\">The steps of " +
            (firstUntold == 0 ? std::string(timedLater ? "no row but the timed one" : "no row")
                              : "the first " + std::to_string(firstUntold) +
                                    (firstUntold == 1 ? " row" : " rows") +
                                    (timedLater ? " and the timed one" : "")) +
            " are on this page (" +
            (roomy ? "it holds at most " + Megabytes(facts.maxBytes)
                   : std::string("the memory bound, --max-memory, was reached")) +
            "); ledger_explore --explain K tells those of outcome K.</p>\n";
  }
  if (!t.columns.empty()) {
    html += "<h2>What each line that differs can show</h2>\n<dl class=\"values\">\n";
    for (std::size_t c = 0; c < t.columns.size(); ++c) {
      html += "<dt>" + HtmlEscaped(t.columns[c].label) + "</dt>\n";
      for (const LineValue& v : t.values[c]) {
        html += "<dd>" + HtmlEscaped(v.value) +
                (v.reading.empty() ? "" : " &mdash; " + HtmlEscaped(v.reading)) + "</dd>\n";
      }
      if (t.moreValues[c]) {
        html += "<dd>...</dd>\n";
      }
    }
    html += "</dl>\n";
  }
  html += timedSteps;
  for (const std::string& section : sections) {
    html += section;
  }
  html += "<script>";
  html += page::kReportScript;
  html += "</script>\n";
  html += "</body>\n</html>\n";
  return html;
}

}  // namespace explore
