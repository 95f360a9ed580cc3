// What every handler shares: refusals as exceptions that become the error envelope, field
// problems collected under their paths, and readers for request values.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "corb/json.h"

namespace corb::server {

// A refusal: becomes {"error":{"code","message","details"}} with the status.
struct ApiError : std::exception {
  int status;
  std::string code;
  std::string message;
  Json details;
  ApiError(int s, std::string c, std::string m, Json d = Json::object())
      : status(s), code(std::move(c)), message(std::move(m)), details(std::move(d)) {}
  const char* what() const noexcept override { return message.c_str(); }
};

[[noreturn]] void badRequest(std::string message);
[[noreturn]] void unauthorized(std::string message = "Sign in to continue.");
[[noreturn]] void forbidden(std::string message);
[[noreturn]] void notFound(std::string message);
[[noreturn]] void conflict(std::string code, std::string message);
[[noreturn]] void unprocessable(std::string code, std::string message);

// Field problems keyed by the field's path ("owner.email"); thrown together as one 422.
class FieldErrors {
 public:
  void add(const std::string& path, const std::string& message) {
    if (!details_.contains(path)) details_[path] = message;
  }
  bool has(const std::string& path) const { return details_.contains(path); }
  bool empty() const { return details_.empty(); }
  const Json& details() const { return details_; }
  // Throws VALIDATION_ERROR with the first problem as message unless one is given.
  void throwIfAny(const std::string& message = "") const;

 private:
  Json details_ = Json::object();
};

Json envelope(Json data);
Json errorBody(const std::string& code, const std::string& message, const Json& details);

// Value readers for JSON request bodies. Absent and null read as nullopt / "".
std::optional<std::string> optText(const Json& obj, std::string_view key);
std::string text(const Json& obj, std::string_view key);               // "" unless a string
bool isText(const Json& obj, std::string_view key);                    // present and a string
std::optional<int64_t> optInt(const Json& obj, std::string_view key);  // whole numbers only
bool flag(const Json& obj, std::string_view key, bool fallback);

// Page of a list request (read by Ctx::paging).
struct Paging {
  int64_t page = 1;
  int64_t pageSize = 50;
  int64_t offset() const { return (page - 1) * pageSize; }
};

// A plausible e-mail address: text@text.text without white space or a second "@".
bool looksLikeEmail(std::string_view s);

}  // namespace corb::server
