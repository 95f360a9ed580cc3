// One JSON type for the whole project. Member order is kept as written, so records read from
// the server or the store are written back with their members in the same order.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corb {

using Json = nlohmann::ordered_json;

// Parses text as JSON; nullopt when it is not valid JSON (no exception escapes).
std::optional<Json> parseJson(std::string_view text, std::string* error = nullptr);

// Compact UTF-8 text. Invalid UTF-8 inside strings is replaced rather than thrown on.
std::string dumpJson(const Json& value);

// Member access that never throws: the member when present and of the wanted kind.
const Json* member(const Json& object, std::string_view key);
std::optional<std::string> stringMember(const Json& object, std::string_view key);
std::string nonEmptyString(const Json& object, std::string_view key);  // "" unless a non-empty text

}  // namespace corb
