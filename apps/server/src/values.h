// Readers for values in JSON objects (request bodies and records), shared by the routes and the
// books.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corb/json.h"

namespace corb::server {

// Absent and null read as nullopt / "".
std::optional<std::string> optText(const Json& obj, std::string_view key);
std::string text(const Json& obj, std::string_view key);               // "" unless a string
bool isText(const Json& obj, std::string_view key);                    // present and a string
std::optional<int64_t> optInt(const Json& obj, std::string_view key);  // whole numbers only
bool flag(const Json& obj, std::string_view key, bool fallback);

}  // namespace corb::server
