// The page of --html as text: every field it writes escaped, valid UTF-8
// whatever the input holds, and only what the program read quoted. (The
// browser test, page_test.py, opens it in Chromium.)
#include "explore/report_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "explore/ledger_explore.h"
#include "ledger/testing/memory_console.h"

namespace explore {
namespace {

// The page's narrate from steps told ahead, a row's by its place in t.
std::function<std::vector<NarratedStep>(const Table::Row&)> StepsByRow(
    const Table& t, const std::vector<std::vector<NarratedStep>>& steps) {
  return [&t, &steps](const Table::Row& r) {
    const auto at = static_cast<std::size_t>(&r - t.rows.data());
    return steps[std::min(at, steps.size() - 1)];
  };
}

namespace fs = std::filesystem;

// Whether s is UTF-8 as RFC 3629 has it, read without the page's code.
bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    unsigned lo = 0x80;
    unsigned hi = 0xbf;  // the second byte's range
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 3;
      lo = c == 0xe0 ? 0xa0 : 0x80;
      hi = c == 0xed ? 0x9f : 0xbf;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 4;
      lo = c == 0xf0 ? 0x90 : 0x80;
      hi = c == 0xf4 ? 0x8f : 0xbf;
    } else {
      return false;
    }
    if (s.size() - i < n) {
      return false;
    }
    const auto second = static_cast<unsigned char>(s[i + 1]);
    if (second < lo || second > hi) {
      return false;
    }
    for (std::size_t k = 2; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) {
        return false;
      }
    }
    i += n;
  }
  return true;
}

TEST(HtmlEscaped, MarkupIsEscapedAndEveryByteComesOutAsValidText) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"a<b>&\"'", "a&lt;b&gt;&amp;&quot;&#39;"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x99\x82"},
      {std::string("nul\0.", 5), "nul\\x00."},
      {"esc\x1b[31m", "esc\\x1B[31m"},
      {"cr\r del\x7f", "cr\\x0D del\\x7F"},
      {"\xff\xfe", "\\xFF\\xFE"},
      {"cut \xe2\x86", "cut \\xE2\\x86"},            // a sequence cut short
      {"\x80 alone", "\\x80 alone"},                 // a continuation byte alone
      {"\xc0\xbc", "\\xC0\\xBC"},                    // '<' overlong: no character
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},           // a surrogate
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xc2\x85", "\\u0085"},                       // a C1 control
      {"abc\xe2\x80\xae"
       "def",
       "abc\\u202Edef"},  // right-to-left override
      {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string out = HtmlEscaped(c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(ValidUtf8(out));
  }
}

// A page written by the command, on input, for pooled_ledger.
std::string PageOf(const std::string& input, const std::string& name) {
  const std::string path = (fs::path(::testing::TempDir()) / name).string();
  ledger::test::MemoryConsole mc(input);
  const std::vector<std::string_view> args = {"--html", path, "pooled_ledger"};
  EXPECT_EQ(Main(args, mc.con(), nullptr), 0) << mc.err;
  std::ostringstream page;
  {
    std::ifstream file(path, std::ios::binary);
    page << file.rdbuf();
  }  // closed before it is removed: Windows removes no open file
  fs::remove(path);
  return page.str();
}

TEST(ReportPage, QuotesOnlyTheBytesTheProgramRead) {
  // What follows the terminating 0 came in the same read, and is not the
  // program's input: it must not be on the page.
  const std::string page = PageOf("10 20 0 password=hunter2\n", "read.html");
  EXPECT_NE(page.find("<title>pooled_ledger on 10 20 0</title>"), std::string::npos) << page;
  EXPECT_EQ(page.find("hunter2"), std::string::npos);
}

TEST(ReportPage, IsValidUtf8WhateverTheInputHolds) {
  // A bad token of raw bytes stops the program, which quotes it; the page
  // says it too, escaped.
  const std::string page =
      PageOf(std::string("10 20 \xff\x1b[31m\xe2\x80\xae\0x 0\n", 17), "bytes.html");
  EXPECT_TRUE(ValidUtf8(page));
  EXPECT_EQ(page.find('\x1b'), std::string::npos);
  EXPECT_EQ(page.find('\0'), std::string::npos);
  EXPECT_EQ(page.find("\xe2\x80\xae"), std::string::npos);
  EXPECT_NE(page.find("\\xFF\\x1B[31m\\u202E"), std::string::npos) << page;
}

// One row's outcome, with every text the page shows from the run or the
// input holding a marker of its own: "<fN>", which the page's own markup
// never writes.
struct Marked {
  Exploration e;
  Table t;
  std::vector<std::vector<NarratedStep>> steps;
  int markers = 0;

  std::string Next() { return "<f" + std::to_string(++markers) + ">"; }
};

Marked EveryFieldMarked() {
  Marked m;
  for (int k = 0; k < 2; ++k) {
    Outcome o;
    o.output.out = "x\n";
    o.schedules = 3;
    o.path = {0, 1};
    m.e.outcomes.push_back(o);
  }
  m.e.distinct = 3;  // one more than the page has: it says so
  m.e.counted = true;
  m.t.shared = {m.Next()};
  m.t.ending = {m.Next()};
  Column c;
  c.label = m.Next();
  m.t.columns = {c};
  m.t.key = m.Next();
  for (std::uint64_t k = 0; k < 2; ++k) {
    Table::Row row;
    row.number = k + 1;
    row.cells = {m.Next()};
    row.outcome = &m.e.outcomes[k];
    row.timed = k == 0;
    m.t.rows.push_back(row);
  }
  m.t.values = {{{m.Next(), m.Next()}}};
  m.t.moreValues = {false};
  // Outcome 2's first step parts from outcome 1's: the note says what
  // outcome 1's did instead.
  NarratedStep step;
  step.thread = 1;
  step.actions = {m.Next(), m.Next()};
  step.lines = {"sn:" + m.Next() + "\tBalance:" + m.Next()};
  NarratedStep other = step;
  other.actions = {m.Next()};
  m.steps = {{step}, {other}};
  return m;
}

TEST(ReportPage, EveryFieldItWritesIsEscaped) {
  Marked m = EveryFieldMarked();
  const std::string program = m.Next();
  const std::string input = m.Next();
  const std::string tail = m.Next();
  const std::string page =
      ReportPage({program, input, tail}, m.e, m.t, StepsByRow(m.t, m.steps), m.steps[0]);
  for (int k = 1; k <= m.markers; ++k) {
    const std::string marker = "f" + std::to_string(k);
    SCOPED_TRACE(marker);
    EXPECT_EQ(page.find("<" + marker + ">"), std::string::npos) << page;
    EXPECT_NE(page.find("&lt;" + marker + "&gt;"), std::string::npos) << page;
  }
}

TEST(ReportPage, ABoxLabelIsCutWhereACharacterBegins) {
  // Boxes narrow enough to cut a label of two-byte characters (every step
  // of a long run shares the width), at every length of its cut.
  Marked m = EveryFieldMarked();
  bool cut = false;
  for (int steps = 10; steps <= 200; steps += 7) {
    SCOPED_TRACE(steps);
    std::vector<NarratedStep> run(static_cast<std::size_t>(steps));
    for (std::size_t i = 0; i < run.size(); ++i) {
      run[i].thread = static_cast<std::int64_t>(i % 2);
      run[i].actions = {std::string(i % 3, 'x') +
                        "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                        "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"};
    }
    m.steps = {run};
    const std::string page = ReportPage({"p", "1 0", ""}, m.e, m.t, StepsByRow(m.t, m.steps), run);
    EXPECT_TRUE(ValidUtf8(page));
    EXPECT_EQ(page.find("\\xC3"), std::string::npos) << "half a character, escaped";
    cut = cut || page.find("\xc3\xa9\xe2\x80\xa6</text>") != std::string::npos;
  }
  EXPECT_TRUE(cut) << "no label was cut";
}

TEST(ReportPage, TheInputInTheTitleIsCutWhereACharacterBegins) {
  // 80 characters are shown: here the 80th byte is the first of a two-byte
  // character, the 80th character its whole.
  Marked m = EveryFieldMarked();
  const std::string input = std::string(79, '7') + "\xc3\xa9\xc3\xa9 0";
  const std::string page =
      ReportPage({"p", input, ""}, m.e, m.t, StepsByRow(m.t, m.steps), m.steps[0]);
  EXPECT_TRUE(ValidUtf8(page));
  EXPECT_NE(page.find("<title>p on " + std::string(79, '7') + "\xc3\xa9 ...</title>"),
            std::string::npos)
      << page;
}

}  // namespace
}  // namespace explore
