/*
 * Checks the exact wording of problem lines by reporting through the console's functions on an
 * in-memory console and reading back the stored message. Input cases run real text through ReadInt
 * first, so the places and range verdicts come from the reader and not from the test. Quoted and
 * WithSystemFailure are called directly, as they need no console. Whole lines are compared where
 * the text is short, and fragments where cutting is the point.
 */
#include "ledger/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "ledger/console.h"
#include "ledger/testing/memory_console.h"
#include "port/streams.h"

namespace {

using ledger::ReadStatus;
using ledger::test::MemoryConsole;

// The length is needed because the message has no terminating zero.
std::string Text(const ledger::Message& message) { return std::string(message.text, message.len); }

// The message for the first token of input that is not a value.
std::string MessageFor(const std::string& input, std::string_view expected = "the terminating 0") {
  MemoryConsole mc(input);
  std::int32_t val = 0;
  ReadStatus status;
  // Values are read and dropped until something else comes, so "7 2147483648" passes the 7 and
  // stops at column 3.
  while ((status = ledger::ReadInt(mc.con().in, val)) == ReadStatus::value) {
  }
  ledger::ReportInputProblem(mc.con(), {"transaction", 3}, status, expected);
  return Text(mc.con().message);
}

struct MessageCase {
  const char* input;
  const char* line;
};

TEST(ReportInputProblem, NamesTheTokenThePlaceAndTheSubject) {
  // The newline in the first case restarts the columns, and the space puts the token at 2. "1 2"
  // ends at column 4, one past its last byte. The last case has too many digits for 32 bits, but
  // its trailing x makes it no integer at all, so the range wording must not appear.
  const MessageCase cases[] = {
      {"1\n 1.5",
       "prog: transaction 3: bad token \"1.5\" at line 2, column 2, not a 32-bit integer\n"},
      {"1 2", "prog: transaction 3: input ended at line 1, column 4, before the terminating 0\n"},
      {"7 2147483648",
       "prog: transaction 3: bad token \"2147483648\" at line 1, column 3, out of the 32-bit "
       "range\n"},
      {"-99999999999x",
       "prog: transaction 3: bad token \"-99999999999x\" at line 1, column 1, not a 32-bit "
       "integer\n"},
  };
  for (const MessageCase& c : cases) {
    EXPECT_EQ(MessageFor(c.input), c.line);
  }
}

TEST(ReportInputProblem, SaysWhatWasStillExpected) {
  EXPECT_EQ(MessageFor("", "the pair whose amount is 0"),
            "prog: transaction 3: input ended at line 1, column 1, before the pair whose amount "
            "is 0\n");
}

TEST(ReportInputProblem, EscapesAndShortensTheToken) {
  // Covers a control byte, both quoting characters and a byte above 0x7f, while the plain a stays
  // as it is.
  EXPECT_EQ(MessageFor("a\x01\"\\\xff"),
            "prog: transaction 3: bad token \"a\\x01\\x22\\x5c\\xff\" at line 1, column 1, "
            "not a 32-bit integer\n");
  const std::string line = MessageFor(std::string(40, 'x'));
  // Of 40 bytes, 32 are quoted and the dots follow the closing quote; the next check rules out a
  // 33rd.
  EXPECT_NE(line.find('"' + std::string(32, 'x') + "\"..."), std::string::npos) << line;
  EXPECT_EQ(line.find(std::string(33, 'x')), std::string::npos) << line;
  // Exactly the quoted length: nothing follows, so no "...".
  EXPECT_EQ(MessageFor(std::string(32, 'y')).find("\"..."), std::string::npos);
  // The longest message, every byte escaped, fits whole.
  const std::string worst = MessageFor(std::string(40, '\x01'));
  // 32 bytes escaped to four each make 128, well within the buffer. Finding the words up to the
  // newline shows that nothing was cut off.
  EXPECT_NE(worst.find("\"... at line 1, column 1, not a 32-bit integer\n"), std::string::npos)
      << worst;
}

TEST(ReportInputProblem, AFailedStreamIsTheSystemsNotTheInputs) {
  MemoryConsole mc("12", 1);
  mc.failRead = 1;
  mc.readError = EISDIR;
  std::int32_t val = 0;
  const ReadStatus status = ledger::ReadInt(mc.con().in, val);
  // The input holds digits, yet the failed read must win over any value made from them. The line
  // then carries neither the subject nor the expected words.
  ASSERT_EQ(status, ReadStatus::failed);
  ledger::ReportInputProblem(mc.con(), {"transaction", 1}, status, "the terminating 0");
  EXPECT_EQ(Text(mc.con().message),
            "prog: cannot read standard input: " + std::string(port::ErrorText(EISDIR)) + "\n");
}

TEST(ReportStreamFailure, AFailedWriteIsNamedBeforeAFailedRead) {
  MemoryConsole mc("");
  // Both errors are set by hand, with no stream used, so that the order of choice alone is tested.
  mc.con().in.error = EIO;
  mc.con().out.error = ENOSPC;
  ledger::ReportStreamFailure(mc.con());
  EXPECT_EQ(Text(mc.con().message),
            "prog: cannot write standard output: " + std::string(port::ErrorText(ENOSPC)) + "\n");
}

TEST(ReportAccountNumber, GivesTheNumberItsPlaceAndTheRange) {
  struct Case {
    std::string_view lead;
    std::int32_t number;
    ledger::Place at;
    std::int32_t count;
    const char* line;
  };
  // The first case has a lead and a range; the second has an empty lead and no accounts, where a
  // range of 1..0 would make no sense.
  const Case cases[] = {
      {"not applied: ",
       7,
       {5, 3},
       2,
       "prog: transaction 3: not applied: account number 7 at line 5, column 3 names no account "
       "(accounts are 1..2)\n"},
      {"",
       1,
       {2, 1},
       0,
       "prog: transaction 3: account number 1 at line 2, column 1 names no account (there are no "
       "accounts)\n"},
  };
  for (const Case& c : cases) {
    MemoryConsole mc("");
    ledger::ReportAccountNumber(mc.con(), {"transaction", 3}, c.lead, c.number, c.at,
                                "names no account", c.count);
    EXPECT_EQ(Text(mc.con().message), c.line);
  }
}

TEST(ReportProblem, OmitsANegativeNumber) {
  MemoryConsole mc("");
  // The number is left at its default of -1.
  ledger::ReportProblem(mc.con(), {"account count"}, "refused");
  EXPECT_EQ(Text(mc.con().message), "prog: account count: refused\n");
}

// A run reports one problem: the first. A later one, such as a failed
// final wait after bad input, adds no second line.
TEST(ReportProblem, TheFirstProblemIsTheOneReported) {
  MemoryConsole mc("x");
  std::int32_t val = 0;
  const ReadStatus status = ledger::ReadInt(mc.con().in, val);
  ledger::ReportInputProblem(mc.con(), {"transaction", 1}, status, "the terminating 0");
  const std::string first = Text(mc.con().message);
  ledger::ReportProblem(mc.con(), {"closing line"}, "the wait failed");
  ledger::ReportStreamFailure(mc.con());
  EXPECT_EQ(Text(mc.con().message), first);
  // A match at position 0 is required, which also keeps the comparison above from passing on two
  // empty messages.
  EXPECT_EQ(first.rfind("prog: transaction 1: bad token", 0), 0U) << first;
}

// A path or an argument that a user gave is quoted as a token is, and one
// too long to quote whole is cut with a mark that says so.
TEST(Quoted, EscapesControlBytesAndMarksWhatItCuts) {
  // The newline becomes \x0a with the digit 1 right after it; escapes have exactly two hex digits,
  // so the 1 is text.
  EXPECT_EQ(ledger::Quoted("0\n1\x1b[31m"), "\"0\\x0a1\\x1b[31m\"");
  EXPECT_EQ(ledger::Quoted("say \"hi\" \\"), "\"say \\x22hi\\x22 \\x5c\"");
  EXPECT_EQ(ledger::Quoted("abcdef", 3), "\"abc\"...");
  // A text as long as the limit is whole, so it gets no dots.
  EXPECT_EQ(ledger::Quoted("abc", 3), "\"abc\"");
}

TEST(ReportFileProblem, APathTooLongToQuoteWholeIsMarkedAsCut) {
  MemoryConsole mc("");
  // Replacing five bytes with five keeps the length at 305, which is 49 more than kQuotedPath. All
  // are printable, so the quoted part equals the first 256 bytes.
  std::string longPath(305, 'p');
  longPath.replace(0, 5, "/tmp/");
  ledger::ReportFileProblem(mc.con(), "cannot open the trace file", longPath, ENOENT);
  const std::string text = Text(mc.con().message);
  std::string quoted(1, '"');
  quoted.append(longPath, 0, ledger::kQuotedPath);
  quoted.append("\"...: ");
  EXPECT_NE(text.find(quoted), std::string::npos) << text;
  MemoryConsole whole("");
  ledger::ReportFileProblem(whole.con(), "cannot open the trace file", "/tmp/x", ENOENT);
  // The colon directly after the closing quote shows that no dots were added.
  EXPECT_NE(Text(whole.con().message).find("\"/tmp/x\": "), std::string::npos);
}

TEST(WithSystemFailure, OutweighsBadInputButNotAFailedSlotWait) {
  // Even a run that was otherwise complete ends as a system failure.
  EXPECT_EQ(ledger::WithSystemFailure(ledger::kComplete), ledger::kSystemFailed);
  EXPECT_EQ(ledger::WithSystemFailure(ledger::kBadInput), ledger::kSystemFailed);
  EXPECT_EQ(ledger::WithSystemFailure(ledger::kSlotWaitFailed), ledger::kSlotWaitFailed);
}

}  // namespace
