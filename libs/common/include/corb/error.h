// Error values: every host and engine operation returns a result together with an error.
// An error carries its text, which is what the user is told, and a kind, which is what a
// caller may branch on without reading the text. An error whose text is empty is still an
// error.
#pragma once

#include <string>
#include <utility>

namespace corb {

// The kind of a failure. Unknown is the kind of every error nobody has classified; a caller
// must treat it like any other failure.
enum class ErrorCode {
  Unknown,
  Invalid,      // the input breaks a rule: a wrong argument, malformed data
  NotFound,     // what was named is not there
  Busy,         // held by someone else for now; the same request may succeed later
  IO,           // the disk or the file system failed
  Network,      // the other end could not be reached, or the exchange broke off
  Unavailable,  // a part of the program is not set up or has stopped
};

// The code's name, for tests and diagnostics ("not found").
const char* errorCodeName(ErrorCode code);

// Marked [[nodiscard]]: an error that nobody looks at is a failure that nobody hears about;
// a caller that may drop one says why with an explicit (void).
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : present_(true), message_(std::move(message)) {}
  Error(ErrorCode code, std::string message)
      : present_(true), code_(code), message_(std::move(message)) {}

  explicit operator bool() const { return present_; }
  const std::string& message() const { return message_; }
  // Unknown when no error is present.
  ErrorCode code() const { return code_; }
  bool is(ErrorCode code) const { return present_ && code_ == code; }

  // Wraps this error under a prefix: wrap("opening local db: ") gives "opening local db: <text>".
  // The kind stays: a missing file is still missing whatever was being done when it was missed.
  [[nodiscard]] Error wrap(const std::string& prefix) const {
    return Error(code_, prefix + message_);
  }

 private:
  bool present_ = false;
  ErrorCode code_ = ErrorCode::Unknown;
  std::string message_;
};

[[nodiscard]] inline Error fail(std::string message) {
  return Error(std::move(message));
}

[[nodiscard]] inline Error fail(ErrorCode code, std::string message) {
  return Error(code, std::move(message));
}

// A value together with an error. When `err` is set, `value` is whatever the operation had
// produced so far (the Parts sometimes return partial counts with an error).
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}    // NOLINT: implicit on purpose, like a plain return
  Result(Error e) : err(std::move(e)) {}  // NOLINT
  Result(T v, Error e) : value(std::move(v)), err(std::move(e)) {}

  bool ok() const { return !err; }
};

}  // namespace corb
