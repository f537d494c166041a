// The line on a terminal's standard error that says how far a long run of
// ledger_explore is: shown once the run has taken a second, redrawn ten
// times a second, never wider than the terminal (so that it never wraps
// and leaves rows behind), and wiped before anything else is written, or
// when an interrupt or SIGTERM ends the process.
//
// Example:
//   ProgressLine line;
//   BeginProgress(line, con.err, port::StderrColumns());
//   ...ShowProgress(line, "ledger_explore", "searching: 1200 states, ...")...
//   WipeProgress(line);
#ifndef EXPLORE_PROGRESS_LINE_H_
#define EXPLORE_PROGRESS_LINE_H_

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

#include "ledger/console.h"

namespace explore {

struct ProgressLine {
  ledger::ErrorStream err;  // where the line goes
  // Where the others write, once WipeBeforeWrites has put itself between.
  ledger::WriteFn outWrite = nullptr;
  void* outCtx = nullptr;
  ledger::ErrorStream errOthers;
  std::size_t width = 0;  // of the text, one less than the terminal's columns
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point shown;
  std::size_t shownSize = 0;  // of the text on the terminal now, 0 when none
  std::string phase;          // what the text shown last says before ": "
  // The wipe a signal handler writes while armed: made once, so that the
  // handler reads only what no one changes.
  std::string wipe;
  volatile std::sig_atomic_t armed = 0;
};

// Terminals narrower than this get no line: nothing useful fits.
inline constexpr int kNarrowestColumns = 20;

// Makes line ready to show on err, a terminal of columns columns (80 when
// 0: it did not say), and has an ending signal wipe it.
void BeginProgress(ProgressLine& line, ledger::ErrorStream err, int columns);

// Has every write to out and to err, but the line's own, wipe the line
// first: what the listing, the table or a message writes to the terminal
// comes out whole, and the line is shown again below it.
void WipeBeforeWrites(ProgressLine& line, ledger::Output& out, ledger::ErrorStream& err);

// Puts back what WipeBeforeWrites changed.
void EndWipeBeforeWrites(ProgressLine& line, ledger::Output& out, ledger::ErrorStream& err);

// Shows what in place of what the line showed, once a second has passed
// since BeginProgress and a tenth since the line was last shown or wiped,
// or at once when what begins a phase (its words before ": " are new):
// name, ": " and what when that fits the terminal's width, else what cut
// to it, so that the figures a phase puts first stay in sight.
void ShowProgress(ProgressLine& line, std::string_view name, std::string_view what);

// Wipes the line, if it is shown.
void WipeProgress(ProgressLine& line);

// Wipes the line, and lets the signals end the process as they did before.
void EndProgress(ProgressLine& line);

// "3 outputs", "1 output": a count and its word.
std::string CountOf(std::int64_t n, std::string_view word);

// How much memory a count of bytes is: "12 MB".
std::string MegabytesOf(std::int64_t bytes);

}  // namespace explore

#endif  // EXPLORE_PROGRESS_LINE_H_
