/*
 * Composes the single line that a run may leave for standard error, in a fixed buffer owned by the
 * caller. Each Report function wraps the Message in a Line, lets Start write the program and
 * subject or refuse because a line is already there, appends its own words and closes with End.
 * Quoted shares the escaping but builds a string, so it has no fixed limit. Nothing here writes to
 * a stream.
 */
#include "ledger/messages.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "port/streams.h"

namespace ledger {
namespace {

// Hands put the bytes of text, each byte that is not printable ASCII, and
// " and \, as \xHH: how every message quotes what it was given.
template <class PutFn>
void Escape(std::string_view text, PutFn put) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The unsigned type matters: where char is signed, 0xff would be -1, and the shift below would
    // index before kHex. As 255 it gives 15 and 15, so \xff.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte >= 0x7f || byte == '"' || byte == '\\') {
      const char escaped[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
      put(std::string_view(escaped, sizeof escaped));
    } else {
      put(text.substr(i, 1));
    }
  }
}

// A message being written; what does not fit is cut off.
struct Line {
  Message& message;

  void Put(std::string_view text) {
    // One byte is held back for End's newline, so len stays at most 511 here and the subtraction
    // cannot wrap. With len at 500, 11 more bytes fit and the rest is dropped.
    const std::size_t n = std::min(text.size(), kMessageBytes - 1 - message.len);
    std::memcpy(message.text + message.len, text.data(), n);
    message.len += n;
  }
  void PutInt(std::int64_t value) {
    // The longest value, -9223372036854775808, takes exactly 20 characters, so to_chars cannot run
    // out of room.
    char digits[20];
    Put(std::string_view(
        digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr -
                                         digits)));
  }
  void PutPlace(const Place& at) {
    Put("line ");
    PutInt(at.line);
    Put(", column ");
    PutInt(at.column);
  }
  // Printable ASCII as it is; every other byte, and " and \, as \xHH.
  void PutEscaped(std::string_view text) {
    Put("\"");
    Escape(text, [this](std::string_view piece) { Put(piece); });
    Put("\"");
  }
  void PutQuoted(const Input& in) {
    PutEscaped(std::string_view(in.token, std::min(in.tokenLen, kQuotedToken)));
    // Tests the token's full length, not the quoted part: a token of exactly kQuotedToken bytes
    // gets no dots.
    if (in.tokenLen > kQuotedToken) {
      Put("...");
    }
  }
  // Uses the byte Put held back, so it must come last and once per message. No terminating zero is
  // added; readers go by len.
  void End() { message.text[message.len++] = '\n'; }
};

// Starts the run's message, or returns false when it has one already.
bool Start(Message& message, std::string_view program, Subject subject, Line& line) {
  // The length doubles as the "already reported" mark. The colon put below makes it nonzero even
  // for an empty program name.
  if (message.len != 0) {
    return false;
  }
  line.Put(program);
  line.Put(": ");
  if (!subject.what.empty()) {
    line.Put(subject.what);
    // Zero is a number to show; only negative values, such as the default -1, leave the subject
    // bare.
    if (subject.number >= 0) {
      line.Put(" ");
      line.PutInt(subject.number);
    }
    line.Put(": ");
  }
  return true;
}

}  // namespace

std::string Quoted(std::string_view text, std::size_t most) {
  std::string quoted = "\"";
  // The cut is made before escaping, so most counts bytes of text and no \xHH is split: "abcdef"
  // with most 3 gives "abc" in quotes, then the dots.
  Escape(text.substr(0, most), [&quoted](std::string_view piece) { quoted += piece; });
  quoted += '"';
  if (text.size() > most) {
    quoted += "...";
  }
  return quoted;
}

// Complete (0) and bad input (1) both become 2; only -1 passes through.
int WithSystemFailure(int status) { return status == kSlotWaitFailed ? status : kSystemFailed; }

void ReportBadInput(Message& message, std::string_view program, const Input& in, Subject subject,
                    ReadStatus status, std::string_view expected) {
  Line line{message};
  if (!Start(message, program, subject, line)) {
    return;
  }
  // Any status but end is worded as a bad token, so a failed read must go to ReportStreamFailure
  // instead.
  if (status == ReadStatus::end) {
    line.Put("input ended at ");
    line.PutPlace(in.tokenAt);
    line.Put(", before ");
    line.Put(expected);
  } else {
    line.Put("bad token ");
    line.PutQuoted(in);
    line.Put(" at ");
    line.PutPlace(in.tokenAt);
    // 2147483648 is one past the largest value and gets the range wording; 1.5 gets the other.
    line.Put(in.outOfRange ? ", out of the 32-bit range" : ", not a 32-bit integer");
  }
  line.End();
}

void ReportAccountNumber(Message& message, std::string_view program, Subject subject,
                         std::string_view lead, std::int32_t number, Place at,
                         std::string_view problem, std::int32_t count) {
  Line line{message};
  if (!Start(message, program, subject, line)) {
    return;
  }
  line.Put(lead);
  line.Put("account number ");
  line.PutInt(number);
  line.Put(" at ");
  line.PutPlace(at);
  line.Put(" ");
  line.Put(problem);
  if (count > 0) {
    line.Put(" (accounts are 1..");
    line.PutInt(count);
    line.Put(")");
  } else {
    line.Put(" (there are no accounts)");
  }
  line.End();
}

void ReportStreamFailure(Message& message, std::string_view program, int outError, int inError) {
  Line line{message};
  if (!Start(message, program, {}, line)) {
    return;
  }
  // When both streams failed, only the write error is named.
  if (outError != 0) {
    line.Put("cannot write standard output: ");
    line.Put(port::ErrorText(outError));
  } else {
    line.Put("cannot read standard input: ");
    line.Put(port::ErrorText(inError));
  }
  line.End();
}

namespace {

// "<program>: <problem> "<path>"<separator><reason>", the path quoted and
// cut as Quoted does.
void ReportAboutFile(Message& message, std::string_view program, std::string_view problem,
                     std::string_view path, std::string_view separator, std::string_view reason) {
  Line line{message};
  if (!Start(message, program, {}, line)) {
    return;
  }
  line.Put(problem);
  line.Put(" ");
  line.PutEscaped(path.substr(0, kQuotedPath));
  if (path.size() > kQuotedPath) {
    line.Put("...");
  }
  line.Put(separator);
  line.Put(reason);
  line.End();
}

}  // namespace

void ReportFileProblem(Message& message, std::string_view program, std::string_view problem,
                       std::string_view path, int error) {
  // The colon sets off the system's reason; ReportFileRefused passes a plain space, so its reason
  // reads on from the path.
  ReportAboutFile(message, program, problem, path, ": ", port::ErrorText(error));
}

void ReportFileRefused(Message& message, std::string_view program, std::string_view problem,
                       std::string_view path, std::string_view reason) {
  ReportAboutFile(message, program, problem, path, " ", reason);
}

void ReportProblem(Message& message, std::string_view program, Subject subject,
                   std::string_view problem) {
  Line line{message};
  if (!Start(message, program, subject, line)) {
    return;
  }
  line.Put(problem);
  line.End();
}

}  // namespace ledger
