// Reading the members of a document's request body, with field problems under their paths.
#include "books/dates.h"
#include "books/document_parts.h"
#include "db/store.h"

namespace corb::server::books {

std::string readId(const Json& obj, const std::string& key, FieldErrors& errs,
                   const std::string& path) {
  const Json* m = member(obj, key);
  if (!m || m->is_null()) return "";
  if (!m->is_string() || m->get<std::string>().size() > 64) {
    errs.add(path, "Choose a valid record.");
    // The empty id keeps checkRef from adding a second problem for the same member.
    return "";
  }
  return m->get<std::string>();
}

void checkRef(sql::Conn& c, FieldErrors& errs, const std::string& path, const char* model,
              const std::string& id, const std::string& what) {
  // An empty id passes, because a draft may leave its references open; posting asks for the ones
  // it needs.
  if (!id.empty() && !store::live(c, model, id)) errs.add(path, what + " does not exist.");
}

std::string readText(const Json& obj, const std::string& key, size_t max, FieldErrors& errs,
                     const std::string& path) {
  const Json* m = member(obj, key);
  if (!m || m->is_null()) return "";
  if (!m->is_string()) {
    errs.add(path, "Enter text.");
    return "";
  }
  std::string s = m->get<std::string>();
  if (s.size() > max) errs.add(path, "Use at most " + std::to_string(max) + " characters.");
  // A text over the limit is still returned whole; the recorded problem is what stops the save.
  return s;
}

// Problems are filed under `key` itself, so this suits members at the top of the body, not those
// inside a line.
std::string readDate(const Json& obj, const std::string& key, FieldErrors& errs, bool required) {
  const Json* m = member(obj, key);
  if (!m || m->is_null() || (m->is_string() && m->get<std::string>().empty())) {
    if (required) return dates::today();
    return "";
  }
  if (!m->is_string() || !dates::parse(m->get<std::string>())) {
    errs.add(key, "Enter the date as YYYY-MM-DD.");
    return "";
  }
  // parse also accepts "2024-03-05T10:00"; cutting it to ten characters keeps stored dates
  // comparable as strings.
  return m->get<std::string>().substr(0, 10);
}

}  // namespace corb::server::books
