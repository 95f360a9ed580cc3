/*
 * Reads one member of a JSON object as a given type. An absent member and one of the wrong JSON
 * type give the same answer (nullopt, "", false or the caller's fallback).
 */
#include "values.h"

#include <cmath>

namespace corb::server {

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
    // 3.0 reads as 3, 3.5 as nullopt. From 2^53 on a double cannot hold every integer, so the
    // number may already have been rounded.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9007199254740992.0) {
      return static_cast<int64_t>(d);
    }
  }
  return std::nullopt;
}

// The text "true" and the number 1 give `fallback` too.
bool flag(const Json& obj, std::string_view key, bool fallback) {
  const Json* m = member(obj, key);
  if (!m || !m->is_boolean()) return fallback;
  return m->get<bool>();
}

}  // namespace corb::server
