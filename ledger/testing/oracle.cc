/*
 * Works out, from input text alone, what the ledger programs must read and print. Tokens splits
 * and judges the text, ReadAmounts and ReadBranch walk the tokens to find where reading has to
 * stop, and the line builders turn amounts and balances into the exact expected bytes. Amounts are
 * 32-bit and balances 64-bit, so adding up many amounts does not wrap. The functions share no
 * state, so they can be called in any order.
 */
#include "ledger/testing/oracle.h"

namespace ledger::test {

std::vector<Token> Tokens(const std::string& text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (i < text.size()) {
    if (space(text[i])) {
      ++i;
      continue;
    }
    Token t;
    while (i < text.size() && !space(text[i])) {
      t.text += text[i++];
    }
    // Sign, then digits only; the value is worked out digit by digit and
    // given up once it passes 2^31.
    std::size_t at = t.text[0] == '+' || t.text[0] == '-' ? 1 : 0;
    // Indexing [0] is fine because the outer loop skipped whitespace, so the token has at least
    // one character. A lone sign leaves no digits and is bad.
    const bool negative = t.text[0] == '-';
    bool good = at < t.text.size();
    std::int64_t magnitude = 0;
    for (; at < t.text.size() && good; ++at) {
      const char c = t.text[at];
      good = c >= '0' && c <= '9';
      magnitude = magnitude * 10 + (c - '0');
      // The bound keeps the next multiplication by 10 far inside 64 bits. It lets 2^31 itself
      // through because "-2147483648" needs that magnitude; the range test after the loop then
      // refuses "2147483648".
      good = good && magnitude <= (std::int64_t{1} << 31);
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    t.good = good && value >= INT32_MIN && value <= INT32_MAX;
    t.value = t.good ? static_cast<std::int32_t>(value) : 0;
    tokens.push_back(std::move(t));
  }
  return tokens;
}

Amounts ReadAmounts(const std::string& input) {
  Amounts a;
  for (const Token& t : Tokens(input)) {
    // Counted before the token is judged, so the stopping value is included: "5 -3 0" gives two
    // amounts and sn 3, and "5 x" gives one amount and sn 2.
    ++a.sn;
    if (!t.good) {
      return a;
    }
    if (t.value == 0) {
      a.ended = true;
      return a;
    }
    a.vals.push_back(t.value);
  }
  ++a.sn;  // the value the input ended before
  return a;
}

std::string TransactionLine(std::int64_t sn, std::int32_t val, std::int64_t balance) {
  // Widened before negating, since -INT32_MIN does not fit in 32 bits. Only the deposit label
  // carries a colon: a val of -30 prints as "WithDraw30".
  const std::int64_t wide = val;
  return "sn:" + std::to_string(sn) + "\tNum:1\t" +
         (val > 0 ? "Deposit:" + std::to_string(wide) : "WithDraw" + std::to_string(-wide)) +
         "\tBalance:" + std::to_string(balance) + "\n";
}

std::string OpeningLine() { return " Num:1\tOriginal value:10000\n"; }

std::string ClosingLine(std::int64_t balance) {
  return " Num:1\tFinal amount:" + std::to_string(balance) + "\n";
}

std::string DirectOutput(const std::vector<std::int32_t>& vals) {
  std::string out = OpeningLine();
  std::int64_t balance = 10000;
  for (std::size_t i = 0; i < vals.size(); ++i) {
    // Applied before the line is built: amounts 100 and -30 show 10100 and then 10070.
    balance += vals[i];
    out += TransactionLine(static_cast<std::int64_t>(i) + 1, vals[i], balance);
  }
  return out + ClosingLine(balance);
}

std::string RelayOutput(const std::vector<std::int32_t>& vals, std::size_t lines,
                        std::size_t applied, bool closing) {
  std::string out = OpeningLine();
  std::int64_t balance = 10000;
  for (std::size_t i = 0; i < lines; ++i) {
    out += TransactionLine(static_cast<std::int64_t>(i) + 1, vals[i], balance);
    balance += i < applied ? vals[i] : 0;
  }
  if (closing) {
    out += ClosingLine(balance);
  }
  return out;
}

std::int64_t Sum(const std::vector<std::int32_t>& vals, std::size_t n) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < n && i < vals.size(); ++i) {
    sum += vals[i];
  }
  return sum;
}

BranchExpectation ReadBranch(const std::string& input, std::int64_t countLimit) {
  BranchExpectation e;
  const std::vector<Token> tokens = Tokens(input);
  std::size_t next = 0;
  // A bad token is not consumed, so a further read would fail on it again; the end of the tokens
  // counts as a failure too.
  const auto read = [&](std::int32_t& v) {
    if (next == tokens.size() || !tokens[next].good) {
      return false;
    }
    v = tokens[next++].value;
    return true;
  };
  std::int32_t count = 0;
  if (!read(count) || count < 0) {
    e.tableRefused = true;
    return e;
  }
  if (count > countLimit) {
    return e;
  }
  std::vector<bool> seen(static_cast<std::size_t>(count), false);
  e.opening.assign(static_cast<std::size_t>(count), 0);
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t num = 0;
    std::int32_t balance = 0;
    // The order matters: num is range-checked before it indexes `seen`, and the balance is read
    // only for a new, valid account. Rows may come in any order: "2 2 50 1 70" gives the opening
    // balances 70 and 50.
    if (!read(num) || num < 1 || num > count || seen[static_cast<std::size_t>(num - 1)] ||
        !read(balance)) {
      e.tableRefused = true;
      e.opening.clear();
      return e;
    }
    seen[static_cast<std::size_t>(num - 1)] = true;
    e.opening[static_cast<std::size_t>(num - 1)] = balance;
  }
  for (;;) {
    std::int32_t num = 0;
    std::int32_t val = 0;
    if (!read(num) || !read(val)) {
      return e;
    }
    // Tested before the account number, so a pair such as "99 0" is a normal end even when there
    // is no account 99.
    if (val == 0) {
      e.ended = true;
      return e;
    }
    if (num < 1 || num > count) {
      return e;
    }
    e.pairs.emplace_back(num, val);
  }
}

std::string BranchBlock(const std::vector<std::int64_t>& balances) {
  std::string out;
  for (std::size_t i = 0; i < balances.size(); ++i) {
    out += "Number:" + std::to_string(i + 1) + "\tBalance:" + std::to_string(balances[i]) + "\n";
  }
  return out + kBranchRule;
}

std::string BranchInitialBlock(const std::vector<std::int64_t>& balances) {
  return "Initail Account:\n" + BranchBlock(balances);
}

std::string BranchOutput(const std::vector<std::int64_t>& opening,
                         const std::vector<std::int64_t>& final) {
  return BranchInitialBlock(opening) + BranchBlock(final);
}

std::vector<std::int64_t> BranchBalances(const BranchExpectation& e, std::size_t n) {
  std::vector<std::int64_t> balances = e.opening;
  for (std::size_t i = 0; i < n && i < e.pairs.size(); ++i) {
    // Account numbers start at 1, and ReadBranch stores only pairs whose number lies within the
    // table, so the index is in range.
    balances[static_cast<std::size_t>(e.pairs[i].first - 1)] += e.pairs[i].second;
  }
  return balances;
}

}  // namespace ledger::test
