// Refusals by the books' rules. Domain code knows nothing of HTTP: it says what kind of
// refusal it is, with a code and a message for the user, and the router gives each kind its
// status code.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "corb/json.h"

namespace corb::server::books {

enum class Refused {
  BadInput,  // the request itself is malformed
  NotFound,  // what it names does not exist
  Conflict,  // the record's state does not allow it (already posted, void, in use)
  Rule,      // the values break a bookkeeping rule (validation, closed period)
};

struct DomainError : std::exception {
  Refused kind;
  std::string code;
  std::string message;
  Json details;
  DomainError(Refused k, std::string c, std::string m, Json d = Json::object())
      : kind(k), code(std::move(c)), message(std::move(m)), details(std::move(d)) {}
  const char* what() const noexcept override { return message.c_str(); }
};

[[noreturn]] inline void notFound(std::string message) {
  throw DomainError(Refused::NotFound, "NOT_FOUND", std::move(message));
}
[[noreturn]] inline void conflict(std::string code, std::string message) {
  throw DomainError(Refused::Conflict, std::move(code), std::move(message));
}
[[noreturn]] inline void unprocessable(std::string code, std::string message) {
  throw DomainError(Refused::Rule, std::move(code), std::move(message));
}

// Field problems keyed by the field's path ("owner.email"); thrown together as one
// VALIDATION_ERROR.
class FieldErrors {
 public:
  void add(const std::string& path, const std::string& message) {
    if (!details_.contains(path)) details_[path] = message;
  }
  bool has(const std::string& path) const { return details_.contains(path); }
  bool empty() const { return details_.empty(); }
  const Json& details() const { return details_; }
  // Throws with the first problem as message unless one is given.
  void throwIfAny(const std::string& message = "") const {
    if (details_.empty()) return;
    std::string m = message.empty() ? details_.begin().value().get<std::string>() : message;
    throw DomainError(Refused::Rule, "VALIDATION_ERROR", m, details_);
  }

 private:
  Json details_ = Json::object();
};

}  // namespace corb::server::books
