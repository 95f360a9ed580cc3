/*
 * Wraps the JSON library so that bad text, absent members and members of the wrong type come back
 * as empty results instead of exceptions.
 */
#include "corb/json.h"

namespace corb {

std::optional<Json> parseJson(std::string_view text, std::string* error) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

std::string dumpJson(const Json& value) {
  // The output is compact and keeps non-ASCII characters as they are. Invalid UTF-8 in a string
  // becomes U+FFFD, where the default handler would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The result points into the given object, so it must not be used after that object is changed or
// destroyed. A member holding JSON null is found and gives a non-null pointer.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return &*it;
}

std::optional<std::string> stringMember(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// An absent member, one that is not a string and an empty string all give the same empty result;
// use stringMember to tell them apart.
std::string nonEmptyString(const Json& object, std::string_view key) {
  auto s = stringMember(object, key);
  return s ? *s : std::string();
}

}  // namespace corb
