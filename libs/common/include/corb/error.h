// Error values: every host and engine operation returns a result together with an error.
// An error carries only its text; an error whose text is empty is still an error.
#pragma once

#include <string>
#include <utility>

namespace corb {

// Marked [[nodiscard]]: an error that nobody looks at is a failure that nobody hears about;
// a caller that may drop one says why with an explicit (void).
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : present_(true), message_(std::move(message)) {}

  explicit operator bool() const { return present_; }
  const std::string& message() const { return message_; }

  // Wraps this error under a prefix: wrap("opening local db: ") gives "opening local db: <text>".
  [[nodiscard]] Error wrap(const std::string& prefix) const { return Error(prefix + message_); }

 private:
  bool present_ = false;
  std::string message_;
};

[[nodiscard]] inline Error fail(std::string message) {
  return Error(std::move(message));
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
