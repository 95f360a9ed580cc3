/*
 * Gives the API one form for answers and refusals. The refusal helpers never return: they throw an
 * ApiError carrying a status, a code and a message, so a caller can stop at any depth. The rest
 * maps the books' refusals to statuses, wraps JSON bodies and screens email addresses.
 */
#include "http/api.h"

#include <cmath>

namespace corb::server {

void badRequest(std::string message) {
  throw ApiError(400, "BAD_REQUEST", std::move(message));
}
void unauthorized(std::string message) {
  throw ApiError(401, "UNAUTHORIZED", std::move(message));
}
void forbidden(std::string message) {
  throw ApiError(403, "FORBIDDEN", std::move(message));
}
void notFound(std::string message) {
  throw ApiError(404, "NOT_FOUND", std::move(message));
}
void conflict(std::string code, std::string message) {
  throw ApiError(409, std::move(code), std::move(message));
}
void unprocessable(std::string code, std::string message) {
  throw ApiError(422, std::move(code), std::move(message));
}

int statusOf(books::Refused kind) {
  switch (kind) {
    case books::Refused::BadInput:
      return 400;
    case books::Refused::NotFound:
      return 404;
    case books::Refused::Conflict:
      return 409;
    case books::Refused::Rule:
      return 422;
  }
  // Reached only by a value outside the four cases, which then counts as a broken rule.
  return 422;
}

Json envelope(Json data) {
  Json out = Json::object();
  out["data"] = std::move(data);
  return out;
}

Json errorBody(const std::string& code, const std::string& message, const Json& details) {
  Json err = Json::object();
  err["code"] = code;
  err["message"] = message;
  // Anything but an object, null included, becomes {}, so clients can always read details as an
  // object.
  err["details"] = details.is_object() ? details : Json::object();
  Json out = Json::object();
  out["error"] = std::move(err);
  return out;
}

bool looksLikeEmail(std::string_view s) {
  auto at = s.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  if (s.find('@', at + 1) != std::string_view::npos) return false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return false;
  }
  std::string_view domain = s.substr(at + 1);
  for (size_t i = 1; i + 1 < domain.size(); ++i) {
    if (domain[i] == '.') return true;
  }
  return false;
}

}  // namespace corb::server
