// The outcomes of an exploration as one self-contained HTML page, for any
// browser with no network: the table of outcomes, what each differing line
// can show, and for each row its first schedule drawn step by step (one lane
// per thread) and told in words. A click on a row (a link to #outcome-K)
// shows that outcome; nothing is fetched, and a Content-Security-Policy
// forbids that anything could be. Every text that comes from the input or a
// run is escaped.
#ifndef EXPLORE_REPORT_PAGE_H_
#define EXPLORE_REPORT_PAGE_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "explore/exploration.h"
#include "explore/narration.h"
#include "explore/outcome_table.h"
#include "explore/phase_watch.h"

namespace explore {

// The text of s made safe inside HTML text and attribute values, and valid
// UTF-8: a byte that starts no character, and a control character other
// than tab and line feed, is written as its number ("\xFF", "\x1B"); a
// C1 control or a mark that reorders text ("\u202E") as its code point.
std::string HtmlEscaped(std::string_view s);

// The input as a page's title shows it: its tokens one space apart, cut
// after the first 80 bytes.
std::string ShortInput(std::string_view input);

// The page's size bound. Past it the page keeps the summary, the timed
// outcome's steps and the table's rows, up to three quarters of the bound
// for the rows; the steps of other rows fill what is left, in the order of
// the rows, and the page says what it left out.
inline constexpr std::size_t kPageBytes = std::size_t{8} << 20;

struct PageFacts {
  std::string_view program;
  std::string_view input;  // what the program read, shown shortened in the title
  std::string_view tail;   // the end of the summary line
  std::size_t maxBytes = kPageBytes;
};

// The page. narrate tells a row's first schedule, asked only for the rows
// whose steps the page has room for; first is outcome 1's, which every
// other is told against. With watch, the page also stops growing where the
// process has no room (the bound's reached then says so).
std::string ReportPage(const PageFacts& facts, const Exploration& e, const Table& table,
                       const std::function<std::vector<NarratedStep>(const Table::Row&)>& narrate,
                       const std::vector<NarratedStep>& first, const PhaseWatch* watch = nullptr);

}  // namespace explore

#endif  // EXPLORE_REPORT_PAGE_H_
