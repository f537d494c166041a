#include "explore/report_page.h"

#include <algorithm>
#include <map>

namespace explore {
namespace {

// The policy lets in only the page's own style and script, by their SHA-256
// (base64): an edit of either needs its hash anew, which the browser test
// computes and checks. Nothing else runs, whatever a text smuggles in.
constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'sha256-+INgCb0v0vXy71Ik1DPlWFfY9t2vd8y10kxNa30TM/A='; script-src 'sha256-bo2z4o4ZEjM2ItxXumzWgA6raUuVfuNlO8qPozrFIqc='; base-uri 'none'; form-action 'none'">
<meta name="viewport" content="width=device-width, initial-scale=1">
)";

constexpr std::string_view kStyle = R"(
body { font: 15px/1.45 system-ui, sans-serif; margin: 1.5em auto; max-width: 1600px; padding: 0 1em; color: #222; }
h1 { font-size: 1.4em; margin-bottom: .2em; }
h2 { font-size: 1.1em; margin-top: 1.4em; }
pre, code, table#outcomes td { font-family: ui-monospace, monospace; font-size: 13px; }
pre.shared { background: #f4f4f4; padding: .5em .8em; }
table#outcomes { border-collapse: collapse; }
table#outcomes th, table#outcomes td { padding: 2px 10px; text-align: right; border-bottom: 1px solid #e4e4e4; }
table#outcomes td.path { text-align: left; color: #555; }
table#outcomes tbody tr { cursor: pointer; }
table#outcomes tbody tr:hover { background: #eef4ff; }
table#outcomes tbody tr.chosen { background: #dbe8ff; }
span.timed { background: #1d6f42; color: #fff; border-radius: 3px; padding: 0 5px; font-size: 12px; }
td a { color: inherit; }
p.note { color: #555; max-width: 60em; }
dl.values dt { font-family: ui-monospace, monospace; font-weight: bold; margin-top: .4em; }
dl.values dd { margin-left: 2em; font-family: ui-monospace, monospace; font-size: 13px; }
section.outcome { display: none; border-top: 2px solid #bbb; margin-top: 1.5em; }
section.outcome.shown { display: block; }
ol.steps li { margin: .25em 0; }
ol.steps li.parts { background: #fff3cd; }
ol.steps .who { font-weight: bold; display: inline-block; min-width: 6em; }
p.parts { color: #8a5a00; }
svg text { font: 12px ui-monospace, monospace; }
svg .main rect { fill: #cfe0f7; stroke: #5b8bd0; }
svg .worker rect { fill: #f7dfc4; stroke: #c98a3d; }
svg g.parts rect { stroke: #d08700; stroke-width: 3; }
svg text.lane { font-weight: bold; }
)";

// Shows the outcome of a row clicked, or of the page's #outcome-K, else
// the timed row's or the first row's. The links work without it too, as plain anchors.
constexpr std::string_view kScript = R"(
function show(k) {
  for (const s of document.querySelectorAll('section.outcome'))
    s.classList.toggle('shown', s.id === 'outcome-' + k);
  for (const r of document.querySelectorAll('tr[data-outcome]'))
    r.classList.toggle('chosen', r.dataset.outcome === k);
}
for (const r of document.querySelectorAll('tr[data-outcome]'))
  r.addEventListener('click', () => { show(r.dataset.outcome); history.replaceState(null, '', '#outcome-' + r.dataset.outcome); });
const asked = location.hash.match(/^#outcome-(\d+)$/);
const first = document.querySelector('tr.timed') || document.querySelector('tr[data-outcome]');
if (asked) show(asked[1]); else if (first) show(first.dataset.outcome);
)";

// What a step's box says in the picture: a worker's read and write, the
// balances of the lines the main thread printed, or its first action.
std::string BoxLabel(const NarratedStep& step) {
  if (!step.held.empty()) {
    const NarratedStep::Held& h = step.held.front();
    return std::to_string(h.read) + " \u2192 " + std::to_string(h.written);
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
    // A label cut to what fits, 7 px a character; the title has it all.
    std::string label = BoxLabel(s);
    const auto fits = static_cast<std::size_t>(std::max(0, (column - 9) / 7));
    if (label.size() > fits && fits > 3) {
      label = label.substr(0, fits - 1) + "\u2026";
    }
    if (label.size() <= fits || fits > 3) {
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
  return shown.size() > kShown ? shown.substr(0, kShown) + " ..." : shown;
}

}  // namespace

std::string HtmlEscaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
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
        out += c;
    }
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
std::string RowOf(const Table::Row& r, bool told) {
  const std::string k = std::to_string(r.number);
  std::string html = "<tr id=\"row-" + k + "\"" + (told ? " data-outcome=\"" + k + "\"" : "") +
                     (r.timed ? " class=\"timed\"" : "") + "><td>" +
                     (told ? "<a href=\"#outcome-" + k + "\">" + k + "</a>" : k) + "</td>";
  for (const std::string& cell : r.cells) {
    html += "<td class=\"value\">" + HtmlEscaped(cell) + "</td>";
  }
  html += "<td>" + CountText(r.outcome->schedules, r.outcome->moreSchedules) + "</td><td>" +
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
  std::string html(kHead);
  html += "<title>" + title + "</title>\n";
  html += "<style>";
  html += kStyle;
  html += "</style>\n";
  html += "</head>\n<body>\n<h1>" + title + "</h1>\n";
  html += "<p class=\"summary\">" + Counted(n, e.moreDistinct, "outcome") + " over " +
          Counted(e.schedules, e.moreSchedules, "schedule") + HtmlEscaped(facts.tail) + "</p>\n";
  if (!t.shared.empty() || !t.ending.empty()) {
    html += n == 1 ? "<h2>Its output</h2>\n" : "<h2>Every outcome writes these lines</h2>\n";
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
          "every hold lasts exactly its 10 ms, as on a quiet machine.</p>\n";
  html += "<table id=\"outcomes\">\n<thead><tr><th>outcome</th>";
  for (const Column& c : t.columns) {
    html += "<th>" + HtmlEscaped(c.label) + "</th>";
  }
  html +=
      "<th>schedules</th><th></th><th>replay with LEDGER_SIM_PATH=</th></tr></thead>\n<tbody>\n";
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
    const std::size_t row = RowOf(r, true).size();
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
    html += RowOf(t.rows[i], told[i]);
  }
  std::uint64_t onPage = rowsKept;
  if (timedRow != nullptr && static_cast<std::size_t>(timedRow - t.rows.data()) >= rowsKept) {
    html += RowOf(*timedRow, true);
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
  html += kScript;
  html += "</script>\n";
  html += "</body>\n</html>\n";
  return html;
}

}  // namespace explore
