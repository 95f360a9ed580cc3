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

void FieldErrors::throwIfAny(const std::string& message) const {
  if (details_.empty()) return;
  std::string m = message.empty() ? details_.begin().value().get<std::string>() : message;
  throw ApiError(422, "VALIDATION_ERROR", m, details_);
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
  err["details"] = details.is_object() ? details : Json::object();
  Json out = Json::object();
  out["error"] = std::move(err);
  return out;
}

std::optional<std::string> optText(const Json& obj, std::string_view key) {
  const Json* m = member(obj, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

std::string text(const Json& obj, std::string_view key) {
  auto v = optText(obj, key);
  return v ? *v : std::string();
}

bool isText(const Json& obj, std::string_view key) {
  const Json* m = member(obj, key);
  return m && m->is_string();
}

std::optional<int64_t> optInt(const Json& obj, std::string_view key) {
  const Json* m = member(obj, key);
  if (!m) return std::nullopt;
  if (m->is_number_integer()) return m->get<int64_t>();
  if (m->is_number_unsigned()) {
    auto u = m->get<uint64_t>();
    if (u > uint64_t(INT64_MAX)) return std::nullopt;
    return int64_t(u);
  }
  if (m->is_number_float()) {
    double d = m->get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9007199254740992.0) {
      return static_cast<int64_t>(d);
    }
  }
  return std::nullopt;
}

bool flag(const Json& obj, std::string_view key, bool fallback) {
  const Json* m = member(obj, key);
  if (!m || !m->is_boolean()) return fallback;
  return m->get<bool>();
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
