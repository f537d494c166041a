#include "explore/play_page.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "explore/json_text.h"
#include "explore/page_assets.h"
#include "explore/report_page.h"

namespace explore {
namespace {

// Lines, each once: the page names a line by its number.
struct LineIds {
  std::map<std::string, std::size_t, std::less<>> ids;
  std::vector<std::string_view> lines;

  // The numbers of text's lines, as a JSON list; false when text does not
  // end with a whole line (then it is no list of lines).
  bool Put(std::string& into, std::string_view text) {
    into += '[';
    bool first = true;
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      if (end == std::string_view::npos) {
        return false;
      }
      std::string_view line = text.substr(0, end);
      text.remove_prefix(end + 1);
      auto found = ids.find(line);
      if (found == ids.end()) {
        found = ids.emplace(std::string(line), lines.size()).first;
        lines.push_back(found->first);
      }
      into += first ? "" : ",";
      into += std::to_string(found->second);
      first = false;
    }
    into += ']';
    return true;
  }
};

// Numbers in base 64, most significant digit first, in a fixed width.
constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";

std::size_t Width(std::uint64_t values) {
  std::size_t width = 1;
  for (std::uint64_t top = 64; top < values; top *= 64) {
    ++width;
  }
  return width;
}

void PutDigits(std::string& into, std::uint64_t n, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) {
    into += kDigits[(n >> (6 * i)) & 63];
  }
}

std::string PathJson(const std::vector<std::uint32_t>& path) {
  std::string json = "[";
  for (std::size_t i = 0; i < path.size(); ++i) {
    json += i > 0 ? "," : "";
    json += std::to_string(path[i]);
  }
  return json + "]";
}

// With one lock in every run, "the lock" says it better, as --explain says.
std::string OneLock(std::string told, std::int64_t locks) {
  if (locks > 1) {
    return told;
  }
  for (const std::string_view word : {"takes ", "leaves "}) {
    std::string from = "\"";
    from += word;
    from += "lock 1\"";
    std::string to = "\"";
    to += word;
    to += "the lock\"";
    for (std::size_t at; (at = told.find(from)) != std::string::npos;) {
      told.replace(at, from.size(), to);
    }
  }
  return told;
}

// The steps Narrate told, in the told text's form, and their lines:
// [[thread, [actions], [[read, written]], calls, [lines]]].
std::string StepsJson(const std::vector<NarratedStep>& steps) {
  std::string json = "[";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    json += i > 0 ? ",[" : "[";
    json += std::to_string(steps[i].thread);
    json += ",[";
    for (std::size_t a = 0; a < steps[i].actions.size(); ++a) {
      json += a > 0 ? "," : "";
      PutJsonString(json, steps[i].actions[a]);
    }
    json += "],[";
    for (std::size_t h = 0; h < steps[i].held.size(); ++h) {
      json += h > 0 ? ",[" : "[";
      json += std::to_string(steps[i].held[h].read);
      json += ',';
      json += std::to_string(steps[i].held[h].written);
      json += ']';
    }
    json += "],";
    PutCalls(json, steps[i].calls);
    json += ",[";
    for (std::size_t l = 0; l < steps[i].lines.size(); ++l) {
      json += l > 0 ? "," : "";
      PutJsonString(json, steps[i].lines[l]);
    }
    json += "]]";
  }
  return json + "]";
}

// What each worker applies, by its number (from 1): "+10", or with a table
// of accounts "account 2, -30". Worker K applies the K-th transaction read.
std::string WorkersJson(std::string_view input, bool accounts) {
  std::vector<std::string_view> tokens;
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t end = input.find_first_of(" \t\n\r\v\f", at);
    const std::size_t stop = end == std::string_view::npos ? input.size() : end;
    if (stop > at) {
      tokens.push_back(input.substr(at, stop - at));
    }
    at = stop + 1;
  }
  const auto amount = [](std::string_view t) {
    std::string shown(t.starts_with('-') || t.starts_with('+') ? "" : "+");
    shown += t;
    return shown;
  };
  std::string json = "[\"\"";
  if (accounts) {
    std::size_t count = 0;
    if (!tokens.empty()) {
      std::from_chars(tokens[0].data(), tokens[0].data() + tokens[0].size(), count);
    }
    for (std::size_t at = 1 + 2 * std::min(count, tokens.size()); at + 1 < tokens.size(); at += 2) {
      json += ',';
      std::string what = "account ";
      what += tokens[at];
      what += ", ";
      what += amount(tokens[at + 1]);
      PutJsonString(json, what);
    }
  } else {
    for (const std::string_view t : tokens) {
      json += ',';
      PutJsonString(json, amount(t));
    }
  }
  return json + "]";
}

// The page's data: the graph (when carried), its texts and the outcomes,
// every line by its number. Empty when some text is not whole lines.
std::string Data(const PlayFacts& facts, const Exploration& e, const Table& table,
                 const ToldGraph* graph, std::string_view left,
                 const std::vector<NarratedStep>& alone,
                 const std::vector<std::uint32_t>& alonePath, bool& whole) {
  LineIds ids;
  whole = true;
  std::string json = "{\"program\":";
  PutJsonString(json, facts.program);
  json += ",\"workers\":";
  json += WorkersJson(facts.input, facts.accounts);
  json += ",\"outcomes\":[";
  for (std::size_t k = 0; k < e.outcomes.size(); ++k) {
    const Outcome& o = e.outcomes[k];
    json += k > 0 ? ",[" : "[";
    std::string out = o.output.out;
    if (!out.empty() && !out.ends_with('\n')) {
      out += '\n';  // a last line cut short still shows, as a line
    }
    whole = ids.Put(json, out) && whole;
    json += ",";
    PutJsonString(json, std::to_string(o.output.status) + '\n' + o.output.err);
    json += ',';
    PutJsonString(json, CountText(o.schedules, o.moreSchedules));
    json += "]";
  }
  json += "],\"counted\":";
  json += e.counted && e.complete ? "true" : "false";
  json += ",\"columns\":[";
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    json += c > 0 ? "," : "";
    PutJsonString(json, table.columns[c].label);
  }
  json += "],\"rows\":[";
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const Table::Row& row = table.rows[r];
    json += r > 0 ? ",[" : "[";
    json += std::to_string(row.number);
    json += ",[";
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
      json += c > 0 ? "," : "";
      PutJsonString(json, row.cells[c]);
    }
    json += row.timed ? "],true]" : "],false]";
  }
  json += "]";
  if (graph != nullptr) {
    // Compact, as the page may carry a million steps: each node's count of
    // steps out as a digit (its steps follow those of the node before),
    // each step's target (+3, below which 2 is the end, 1 a cut and 0 a
    // step untaken) and
    // words as fixed-width numbers in base 64, and the few steps that
    // write or end, with what they write and how they end, apart.
    std::uint32_t next = 0;
    json += ",\"of\":\"";
    for (const port::sim::StepGraph::Node& n : graph->nodes) {
      whole = whole && n.firstStep == next && n.of < 64;
      json += kDigits[std::min<std::uint32_t>(n.of, 63)];
      next += n.of;
    }
    whole = whole && next == graph->steps.size();
    const std::size_t toWidth = Width(graph->nodes.size() + 3);
    const std::size_t toldWidth = Width(graph->told.size());
    json += "\",\"toWidth\":" + std::to_string(toWidth) +
            ",\"toldWidth\":" + std::to_string(toldWidth) + ",\"steps\":\"";
    std::string extra;
    for (std::size_t s = 0; s < graph->steps.size(); ++s) {
      const port::sim::StepGraph::Step& step = graph->steps[s];
      const std::uint64_t to = step.to == port::sim::StepGraph::kEnd   ? 2
                               : step.to == port::sim::StepGraph::kCut ? 1
                               : step.to == port::sim::StepGraph::kUntaken
                                   ? 0
                                   : std::uint64_t{step.to} + 3;
      PutDigits(json, to, toWidth);
      PutDigits(json, graph->ToldOf(s), toldWidth);
      if (step.written != 0 || step.ending != 0) {
        extra += extra.empty() ? "" : ",";
        extra += std::to_string(s);
        extra += ',';
        extra += std::to_string(step.written);
        extra += ',';
        extra += std::to_string(step.ending);
      }
    }
    json += "\",\"writes\":[";
    json += extra;
    json += "],\"written\":[";
    for (std::size_t w = 0; w < graph->written.size(); ++w) {
      json += w > 0 ? "," : "";
      whole = ids.Put(json, graph->written[w]) && whole;
    }
    json += "],\"endings\":[";
    for (std::size_t n = 0; n < graph->endings.size(); ++n) {
      json += n > 0 ? "," : "";
      PutJsonString(json, graph->endings[n]);
    }
    json += "],\"told\":[";
    for (std::size_t t = 0; t < graph->told.size(); ++t) {
      json += t > 0 ? ",[" : "[";
      json += OneLock(graph->told[t], graph->locks);
      json += ']';
    }
    json += "]";
  } else {
    json += ",\"left\":";
    PutJsonString(json, left);
    json += ",\"alone\":";
    json += StepsJson(alone);
    json += ",\"alonePath\":";
    json += PathJson(alonePath);
  }
  json += ",\"lines\":[";
  for (std::size_t l = 0; l < ids.lines.size(); ++l) {
    json += l > 0 ? "," : "";
    PutJsonString(json, ids.lines[l]);
  }
  json += "]}";
  return json;
}

}  // namespace

std::string PlayPage(const PlayFacts& facts, const Exploration& e, const Table& table,
                     const ToldGraph* graph, std::string_view left,
                     const std::vector<NarratedStep>& alone,
                     const std::vector<std::uint32_t>& alonePath) {
  bool whole = true;
  std::string data = Data(facts, e, table, graph, left, alone, alonePath, whole);
  if (!whole && graph != nullptr) {
    // The page plays lines: output that is not whole lines at every point
    // is played as one schedule.
    data = Data(facts, e, table, nullptr,
                "the runs write parts of lines between their points, which this page cannot "
                "follow: it plays one schedule alone",
                alone, alonePath, whole);
  }
  const std::string title =
      HtmlEscaped(std::string(facts.program) + " on " + ShortInput(facts.input));
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src '" +
      std::string(page::kPlayStyleHash) + "'; script-src '" + std::string(page::kPlayScriptHash) +
      "'; base-uri 'none'; form-action 'none'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Play: " +
      title + "</title>\n<style>";
  html += page::kPlayStyle;
  html += "</style>\n</head>\n<body>\n<h1>Play the scheduler: " + title + "</h1>\n";
  html += "<p class=\"summary\">" +
          Counted(e.counted ? e.distinct : e.outcomes.size(), e.moreDistinct, "outcome") +
          " over " + Counted(e.schedules, e.moreSchedules, "schedule") + HtmlEscaped(facts.tail) +
          "</p>\n";
  html +=
      "<p class=\"note\">You are the scheduler. Where more than one thread can go on, choose "
      "which one does; the page shows what the run can still end in. Keys: Tab to a button, "
      "Enter to press it, Backspace to undo.</p>\n"
      "<noscript><p>This page needs its script to play.</p></noscript>\n"
      "<div id=\"play\"></div>\n";
  html += "<script type=\"application/json\" id=\"data\">" + data + "</script>\n";
  html += "<script>";
  html += page::kPlayScript;
  html += "</script>\n</body>\n</html>\n";
  return html;
}

}  // namespace explore
