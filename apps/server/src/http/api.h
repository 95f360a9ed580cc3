// What every handler shares: refusals as exceptions that become the error envelope, field
// problems collected under their paths, and readers for request values.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "books/errors.h"
#include "corb/json.h"
#include "values.h"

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

// The status code of a refusal by the books' rules.
int statusOf(books::Refused kind);

// Field problems are the books' own kind of refusal; routes collect theirs the same way.
using books::FieldErrors;

Json envelope(Json data);
Json errorBody(const std::string& code, const std::string& message, const Json& details);

// Page of a list request (read by Ctx::paging).
struct Paging {
  int64_t page = 1;
  int64_t pageSize = 50;
  int64_t offset() const { return (page - 1) * pageSize; }
};

// A plausible e-mail address: text@text.text without white space or a second "@".
bool looksLikeEmail(std::string_view s);

}  // namespace corb::server
