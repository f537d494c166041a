/*
 * Turns the text of a trace into TraceEvent records in two passes. Parser, a recursive-descent
 * reader with a single cursor, first builds a Json tree and accepts the text only if nothing but
 * whitespace follows the one value. ParseTrace then walks the tree, checks each event's fields and
 * converts them. Numbers stay as spelled until WholeNumber or Micros reads them, so no
 * floating-point rounding enters. A failure travels up as false, with a message giving the byte
 * position or the event's index.
 */
#include "ledger/testing/trace_events.h"

#include <charconv>
#include <utility>

namespace ledger::test {
namespace {

// One node of the tree; `kind` tells which of the other fields carry meaning. A new node is a
// literal until Parser::Value sets another kind.
struct Json {
  enum class Kind { object, array, string, number, literal } kind = Kind::literal;
  std::string text;  // a string's value, a number's or a literal's spelling
  // An object's members, keys[i] naming values[i]: a vector of pairs could
  // not hold the type it is part of.
  std::vector<std::string> keys;
  std::vector<Json> values;
  std::vector<Json> items;

  // The first of duplicate keys wins. A node that is not an object has no keys and gives null, so
  // callers may ask before checking the kind. The pointer refers into this node and must not
  // outlive it.
  const Json* Member(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) {
        return &values[i];
      }
    }
    return nullptr;
  }
};

// Holds a view, so the text must outlive the parser. The cursor only moves forward, which makes a
// parser good for one document.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  bool Document(Json& value) {
    if (!Value(value, 0)) {
      return false;
    }
    Space();
    return pos_ == text_.size() || Fail("text after the document");
  }

  std::string error;

 private:
  // Keeps the first message, which comes from the innermost failure: "a bad number" is not
  // replaced by "a bad member" as the calls unwind. It returns false so that it can end a return
  // expression.
  bool Fail(const char* what) {
    if (error.empty()) {
      error = std::string(what) + " at byte " + std::to_string(pos_);
    }
    return false;
  }

  void Space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }

  // Skips whitespace even when the character does not match, but then leaves the character itself
  // unread.
  bool Eat(char c) {
    Space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool Value(Json& value, int depth) {
    // Bounds the recursion, so deeply nested input is refused instead of exhausting the stack. The
    // outermost value has depth 0.
    if (depth > 32) {
      return Fail("nesting too deep");
    }
    Space();
    if (pos_ == text_.size()) {
      return Fail("the document ended early");
    }
    const char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      value.kind = Json::Kind::object;
      // The empty object is handled here, so the loop can demand a member after every comma;
      // {"a":1,} is therefore refused. Arrays work the same way.
      if (Eat('}')) {
        return true;
      }
      do {
        std::string key;
        Json member;
        if (!Eat('"') || !String(key) || !Eat(':') || !Value(member, depth + 1)) {
          return Fail("a bad member");
        }
        value.keys.push_back(std::move(key));
        value.values.push_back(std::move(member));
      } while (Eat(','));
      return Eat('}') || Fail("an object not closed");
    }
    if (c == '[') {
      ++pos_;
      value.kind = Json::Kind::array;
      if (Eat(']')) {
        return true;
      }
      do {
        Json item;
        if (!Value(item, depth + 1)) {
          return false;
        }
        value.items.push_back(std::move(item));
      } while (Eat(','));
      return Eat(']') || Fail("an array not closed");
    }
    if (c == '"') {
      ++pos_;
      value.kind = Json::Kind::string;
      return String(value.text);
    }
    for (const std::string_view literal : {"true", "false", "null"}) {
      // Near the end of the text substr gives a shorter piece, which simply does not match. Extra
      // letters, as in "truex", are left for the caller, which finds no comma, bracket or end
      // there.
      if (text_.substr(pos_, literal.size()) == literal) {
        pos_ += literal.size();
        value.text = literal;
        return true;
      }
    }
    // Whatever is left must be a number, so a stray character is reported as a bad one.
    value.kind = Json::Kind::number;
    return Number(value.text);
  }

  // After the opening quote.
  bool String(std::string& s) {
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') {
        return true;
      }
      // The cast matters where char is signed: bytes of 0x80 and above would be negative there,
      // and UTF-8 text would be taken for control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        return Fail("a control character in a string");
      }
      if (c != '\\') {
        s += c;
        continue;
      }
      // A backslash as the last byte has nothing to escape, so the string counts as not closed.
      if (pos_ == text_.size()) {
        break;
      }
      const char e = text_[pos_++];
      // The two strings run in parallel: 'n' is at index 5 in the first, and index 5 of the second
      // is the line feed.
      const std::string_view simple = "\"\\/bfnrt";
      const std::string_view meant = "\"\\/\b\f\n\r\t";
      if (const auto at = simple.find(e); at != std::string_view::npos) {
        s += meant[at];
      } else if (e == 'u' && pos_ + 4 <= text_.size()) {
        unsigned code = 0;
        const auto done = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, code, 16);
        if (done.ptr != text_.data() + pos_ + 4) {
          return Fail("a bad \\u escape");
        }
        pos_ += 4;
        s += code < 0x80 ? static_cast<char>(code) : '?';
      } else {
        return Fail("a bad escape");
      }
    }
    return Fail("a string not closed");
  }

  // JSON's grammar: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  bool Number(std::string& s) {
    const std::size_t from = pos_;
    // Returns how many digits it passed, so 0 means that a required digit is absent.
    const auto digits = [&] {
      const std::size_t at = pos_;
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
        ++pos_;
      }
      return pos_ - at;
    };
    if (pos_ < text_.size() && text_[pos_] == '-') {
      ++pos_;
    }
    const std::size_t first = pos_;
    const std::size_t whole = digits();
    // A single 0 is allowed, but "01" is not.
    if (whole == 0 || (whole > 1 && text_[first] == '0')) {
      return Fail("a bad number");
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (digits() == 0) {
        return Fail("a bad fraction");
      }
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
        ++pos_;
      }
      if (digits() == 0) {
        return Fail("a bad exponent");
      }
    }
    s = text_.substr(from, pos_ - from);
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

bool WholeNumber(const Json& v, std::int64_t& n) {
  if (v.kind != Json::Kind::number) {
    return false;
  }
  const auto done = std::from_chars(v.text.data(), v.text.data() + v.text.size(), n);
  // The whole spelling must be used, so "12.0" and "1e3" are refused although their values are
  // whole; a number beyond 64 bits fails through ec.
  return done.ec == std::errc() && done.ptr == v.text.data() + v.text.size();
}

// Microseconds with at most three decimals, as nanoseconds.
bool Micros(const Json& v, std::int64_t& ns) {
  // Negative times are refused, which leaves -1 free to mean absent in TraceEvent.
  if (v.kind != Json::Kind::number || v.text.empty() || v.text[0] == '-') {
    return false;
  }
  const std::string_view text = v.text;
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  std::string frac(dot == std::string_view::npos ? "" : text.substr(dot + 1));
  if (frac.size() > 3) {
    return false;
  }
  // Padding on the right turns the decimals into nanoseconds: "12.5" becomes 12 and "500", so
  // 12500 ns, and "3" becomes 3000 ns.
  frac.resize(3, '0');
  std::int64_t us = 0;
  std::int64_t rest = 0;
  const auto a = std::from_chars(whole.data(), whole.data() + whole.size(), us);
  const auto b = std::from_chars(frac.data(), frac.data() + frac.size(), rest);
  // An exponent stops the conversion early, so "1e3" and "1.5e3" are refused here.
  if (a.ptr != whole.data() + whole.size() || b.ptr != frac.data() + frac.size()) {
    return false;
  }
  ns = us * 1000 + rest;
  return true;
}

}  // namespace

bool ParseTrace(std::string_view text, std::vector<TraceEvent>& events, std::string& error) {
  Parser parser(text);
  Json doc;
  if (!parser.Document(doc)) {
    error = parser.error;
    return false;
  }
  const Json* list = doc.kind == Json::Kind::object ? doc.Member("traceEvents") : nullptr;
  if (list == nullptr || list->kind != Json::Kind::array) {
    error = "no traceEvents array";
    return false;
  }
  // Cleared only once the array is found, so a refused document leaves the caller's events alone.
  // If an event fails later, those before it remain.
  events.clear();
  for (const Json& item : list->items) {
    TraceEvent e;
    const Json* name = item.Member("name");
    const Json* ph = item.Member("ph");
    if (item.kind != Json::Kind::object || name == nullptr || ph == nullptr ||
        name->kind != Json::Kind::string || ph->kind != Json::Kind::string) {
      error = "event " + std::to_string(events.size()) + " has no name or ph";
      return false;
    }
    e.name = name->text;
    e.ph = ph->text;
    // Every earlier item was stored, so events.size() is the index of the current one.
    const auto fail = [&](const char* what) {
      error = "event " + std::to_string(events.size()) + " (" + e.name + "): " + what;
      return false;
    };
    if (const Json* s = item.Member("s")) {
      e.scope = s->text;
    }
    const Json* pid = item.Member("pid");
    const Json* tid = item.Member("tid");
    if (pid == nullptr || tid == nullptr || !WholeNumber(*pid, e.pid) ||
        !WholeNumber(*tid, e.tid)) {
      return fail("no whole pid or tid");
    }
    // An absent ts is accepted and leaves tsNs at -1; only one that is present and malformed
    // fails. The same goes for dur.
    if (const Json* ts = item.Member("ts"); ts != nullptr && !Micros(*ts, e.tsNs)) {
      return fail("a bad ts");
    }
    if (const Json* dur = item.Member("dur"); dur != nullptr && !Micros(*dur, e.durNs)) {
      return fail("a bad dur");
    }
    if (const Json* args = item.Member("args")) {
      if (args->kind != Json::Kind::object) {
        return fail("args not an object");
      }
      for (std::size_t i = 0; i < args->keys.size(); ++i) {
        const std::string& key = args->keys[i];
        const Json& value = args->values[i];
        std::int64_t n = 0;
        // Only a string under "name" goes to nameArg. A numeric "name" lands in args, and any
        // other string refuses the trace.
        if (key == "name" && value.kind == Json::Kind::string) {
          e.nameArg = value.text;
        } else if (WholeNumber(value, n)) {
          e.args[key] = n;
        } else {
          return fail("an argument that is no whole number");
        }
      }
    }
    events.push_back(std::move(e));
  }
  return true;
}

std::vector<TraceEvent> EventsNamed(const std::vector<TraceEvent>& events, std::string_view name,
                                    std::int64_t tid) {
  std::vector<TraceEvent> found;
  for (const TraceEvent& e : events) {
    // A negative tid matches every lane.
    if (e.name == name && (tid < 0 || e.tid == tid)) {
      found.push_back(e);
    }
  }
  return found;
}

}  // namespace ledger::test
