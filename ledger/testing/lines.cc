/*
 * Parses program output strictly and judges whether its balances are possible. ParseRun cuts the
 * text into lines and feeds them to ParseTx, which eats each line from the front with Skip and
 * TakeInt; whatever is left over makes the line wrong. LagProblem then takes the parsed
 * transactions and asks SumOfAtMostTwo whether each balance's shortfall can be explained.
 */
#include "ledger/testing/lines.h"

#include <charconv>
#include <sstream>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "ledger/testing/oracle.h"

namespace ledger::test {
namespace {

bool Skip(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) {
    return false;
  }
  text.remove_prefix(prefix.size());
  return true;
}

// Leaves text alone on failure, including a number too large for 64 bits. from_chars takes no
// leading space or plus sign, so neither passes for part of a number.
bool TakeInt(std::string_view& text, std::int64_t& value) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr == text.data()) {
    return false;
  }
  text.remove_prefix(static_cast<std::size_t>(ptr - text.data()));
  return true;
}

// Works on its own copy of line, so that ParseRun can try the same line as a closing line after a
// refusal. tx may be partly filled when this returns false.
bool ParseTx(std::string_view line, TxLine& tx) {
  std::int64_t amount = 0;
  if (!Skip(line, "sn:") || !TakeInt(line, tx.sn) || !Skip(line, "\tNum:1\t")) {
    return false;
  }
  const bool deposit = Skip(line, "Deposit:");
  // TakeInt would accept a minus sign, so amount <= 0 is what refuses "Deposit:-5" as well as a
  // zero amount.
  if ((!deposit && !Skip(line, "WithDraw")) || !TakeInt(line, amount) || amount <= 0 ||
      !Skip(line, "\tBalance:") || !TakeInt(line, tx.balance)) {
    return false;
  }
  tx.delta = deposit ? amount : -amount;
  return line.empty();
}

}  // namespace

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A last line without a line end is returned like the others, so the result does not show
  // whether one was there.
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::int64_t LastNumber(const std::string& line) {
  // Without a ':', rfind gives npos, and npos + 1 is 0: the whole line is converted. stoll throws
  // when no number is found.
  return std::stoll(line.substr(line.rfind(':') + 1));
}

ParsedRun ParseRun(const std::string& out) {
  ParsedRun run;
  std::string_view rest = out;
  if (!Skip(rest, OpeningLine())) {
    return run;
  }
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // Refuses an unfinished last line and anything at all after the closing line. On each early
    // return wellFormed is still false, though tx keeps the lines read so far.
    if (end == std::string_view::npos || run.closed) {
      return run;
    }
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    TxLine tx;
    if (ParseTx(line, tx)) {
      run.tx.push_back(tx);
    } else if (Skip(line, " Num:1\tFinal amount:") && TakeInt(line, run.closing) && line.empty()) {
      run.closed = true;
    } else {
      return run;
    }
  }
  run.wellFormed = true;
  return run;
}

bool SumOfAtMostTwo(std::int64_t gap, std::span<const std::int32_t> amounts) {
  if (gap == 0) {
    return true;
  }
  std::unordered_set<std::int64_t> before;
  for (const std::int32_t a : amounts) {
    // before holds only amounts at earlier places, and a goes in after the test, so one amount
    // cannot serve twice: a single 10 does not make 20, but two 40s make 80.
    if (a == gap || before.contains(gap - a)) {
      return true;
    }
    before.insert(a);
  }
  return false;
}

// Looks at run.tx alone; wellFormed and the closing balance are left to the caller.
std::string LagProblem(const ParsedRun& run, const std::vector<std::int32_t>& vals) {
  if (run.tx.size() != vals.size()) {
    return std::to_string(run.tx.size()) + " transaction lines for " + std::to_string(vals.size()) +
           " amounts";
  }
  std::int64_t all = 10000;  // the balance with every amount before line k
  for (std::size_t k = 0; k < vals.size(); ++k) {
    const TxLine& line = run.tx[k];
    const std::string where = "transaction line " + std::to_string(k + 1) + ": ";
    if (line.sn != static_cast<std::int64_t>(k) + 1 || line.delta != vals[k]) {
      return where + "sn " + std::to_string(line.sn) + " amount " + std::to_string(line.delta) +
             ", not sn " + std::to_string(k + 1) + " amount " + std::to_string(vals[k]);
    }
    // The gap is what the line misses: with 10 and 20 before it, all is 10030, and a balance of
    // 10010 misses 20. Only the first k amounts may explain it.
    if (!SumOfAtMostTwo(all - line.balance, std::span(vals).first(k))) {
      return where + "shows " + std::to_string(line.balance) + ", all amounts before it give " +
             std::to_string(all);
    }
    // Added after the check, because a line's balance does not include its own amount.
    all += vals[k];
  }
  return "";
}

}  // namespace ledger::test
