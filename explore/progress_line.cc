#include "explore/progress_line.h"

#include <algorithm>

#include "port/terminal.h"

namespace explore {

void BeginProgress(ProgressLine& line, ledger::ErrorStream err, int columns) {
  line.err = err;
  line.width = static_cast<std::size_t>(columns > 0 ? columns : 80) - 1;
  line.start = std::chrono::steady_clock::now();
  line.wipe.assign(line.width + 2, ' ');
  line.wipe.front() = '\r';
  line.wipe.back() = '\r';
  port::WipeOnEndingSignal(line.wipe.data(), line.wipe.size(), &line.armed);
}

namespace {

int WipeThenWriteOut(void* ctx, const char* data, std::size_t n) {
  auto* const line = static_cast<ProgressLine*>(ctx);
  WipeProgress(*line);
  return line->outWrite(line->outCtx, data, n);
}

int WipeThenWriteErr(void* ctx, const char* data, std::size_t n) {
  auto* const line = static_cast<ProgressLine*>(ctx);
  WipeProgress(*line);
  return line->errOthers.write(line->errOthers.ctx, data, n);
}

}  // namespace

void WipeBeforeWrites(ProgressLine& line, ledger::Output& out, ledger::ErrorStream& err) {
  line.outWrite = out.write;
  line.outCtx = out.ctx;
  line.errOthers = err;
  out.write = WipeThenWriteOut;
  out.ctx = &line;
  err.write = WipeThenWriteErr;
  err.ctx = &line;
}

void EndWipeBeforeWrites(ProgressLine& line, ledger::Output& out, ledger::ErrorStream& err) {
  WipeProgress(line);
  out.write = line.outWrite;
  out.ctx = line.outCtx;
  err = line.errOthers;
}

void ShowProgress(ProgressLine& line, std::string_view name, std::string_view what) {
  if (line.err.write == nullptr || line.width + 1 < kNarrowestColumns) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  const std::string_view phase = what.substr(0, what.find(": "));
  if (now - line.start < std::chrono::seconds(1) ||
      (now - line.shown < std::chrono::milliseconds(100) && phase == line.phase)) {
    return;
  }
  line.phase = phase;
  // Bytes, not characters: the texts here are ASCII.
  std::string shown = "\r";
  if (name.size() + 2 + what.size() <= line.width) {
    shown += name;
    shown += ": ";
  }
  shown += what.substr(0, line.width + 1 - shown.size());
  const std::size_t size = shown.size() - 1;
  if (size < line.shownSize) {
    shown.append(line.shownSize - size, ' ');  // over what the last one left
  }
  line.err.write(line.err.ctx, shown.data(), shown.size());
  line.shownSize = std::max<std::size_t>(size, 1);
  line.shown = now;
  line.armed = 1;
}

void WipeProgress(ProgressLine& line) {
  if (line.shownSize == 0) {
    return;
  }
  line.armed = 0;
  line.err.write(line.err.ctx, line.wipe.data(), line.wipe.size());
  line.shownSize = 0;
  line.shown = std::chrono::steady_clock::now();
}

void EndProgress(ProgressLine& line) {
  WipeProgress(line);
  port::EndWipeOnEndingSignal();
}

std::string CountOf(std::int64_t n, std::string_view word) {
  std::string text = std::to_string(n);
  text += ' ';
  text += word;
  if (n != 1) {
    text += 's';
  }
  return text;
}

std::string MegabytesOf(std::int64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

}  // namespace explore
