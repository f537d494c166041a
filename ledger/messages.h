// The exit statuses of every program, and the one line a run may write to
// standard error.
//
// A run reports at most one problem: the first. Its line is kept in the
// console's Message until the run ends (Finish, ledger/console.h), so that
// at a terminal, in 2>&1 or through tee it comes after every line of
// standard output, the closing line or final block included.
//
// The functions here take the Message and what the line says; those of
// ledger/console.h report on a Console's streams and message.
#ifndef LEDGER_MESSAGES_H_
#define LEDGER_MESSAGES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ledger/input.h"

namespace ledger {

inline constexpr int kComplete = 0;      // the run was complete
inline constexpr int kBadInput = 1;      // the input was wrong or incomplete
inline constexpr int kSystemFailed = 2;  // a worker, or a standard stream, failed
// branch_ledger's own reaction to a failed wait for a free slot (255 on
// POSIX): its result and "Error" on stdout, and nothing else.
inline constexpr int kSlotWaitFailed = -1;

// The status of a run that met a system failure after status: such a
// failure outweighs bad input, and a failed slot wait stays what it is.
int WithSystemFailure(int status);

// The words of the problems that more than one program reports.
inline constexpr std::string_view kNotStarted =
    "not applied: its worker thread could not be started";
inline constexpr std::string_view kBalanceOutOfRange =
    "not applied: the balance would leave the 64-bit range";

// Room for the longest message: a quoted token of kQuotedToken bytes, each
// escaped to four, and the words around it.
inline constexpr std::size_t kMessageBytes = 512;

// The most of a file's path that a message quotes; "..." marks a path cut.
inline constexpr std::size_t kQuotedPath = 256;

struct Message {
  std::size_t len = 0;  // 0: nothing reported yet
  char text[kMessageBytes];
};

// What a message is about: "transaction 3", "account count".
struct Subject {
  std::string_view what;
  std::int64_t number = -1;  // not shown when negative
};

// Each Report... function keeps, in message, "<program>: <subject>: <problem>"
// as the run's message, unless one was kept before.

// The last read's problem, status end or bad: a bad token of in (quoted
// with non-printable bytes escaped, at most kQuotedToken bytes of it) or
// the end of the input, with its line and column, and for the end what was
// still expected ("the terminating 0").
void ReportBadInput(Message& message, std::string_view program, const Input& in, Subject subject,
                    ReadStatus status, std::string_view expected);

// An account number that names no account or one given before: lead
// ("not applied: "), the number, where its token was, the problem, and the
// valid range 1..count.
void ReportAccountNumber(Message& message, std::string_view program, Subject subject,
                         std::string_view lead, std::int32_t number, Place at,
                         std::string_view problem, std::int32_t count);

// "cannot write standard output: <reason>" when outError is not 0, otherwise
// "cannot read standard input: <reason>" for inError.
void ReportStreamFailure(Message& message, std::string_view program, int outError, int inError);

// A file named by path that could not be used: "<problem> "<path>": <the
// system's reason>", the path quoted as a bad token is.
void ReportFileProblem(Message& message, std::string_view program, std::string_view problem,
                       std::string_view path, int error);

// A file named by path that the program will not use: "<problem> "<path>"
// <reason>", the path quoted as above.
void ReportFileRefused(Message& message, std::string_view program, std::string_view problem,
                       std::string_view path, std::string_view reason);

// text in double quotes, as messages quote a token: printable ASCII as it
// is, every other byte and " and \ as \xHH, and at most `most` bytes of
// it, "..." following when there was more. For a message that quotes what
// a user gave.
std::string Quoted(std::string_view text, std::size_t most = kQuotedPath);

// Any other problem, in the words given.
void ReportProblem(Message& message, std::string_view program, Subject subject,
                   std::string_view problem);

}  // namespace ledger

#endif  // LEDGER_MESSAGES_H_
