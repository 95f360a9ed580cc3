// Local records: every write changes the local copy at once and records the change in the
// outbox. The record write and the outbox write of one change run under the outbox lock in one
// store transaction, so a push settling the same entity never sees half a change. A change is
// kept whole or not at all: a record changed without its outbox row would never reach the
// server, and the user was told the change failed.
#include "corb/ids.h"
#include "corb/timefmt.h"
#include "state.h"

namespace corb::sync {
namespace {

bool isNonEmptyText(const Json& object, const char* key) {
  const Json* m = member(object, key);
  return m && m->is_string() && !m->get_ref<const std::string&>().empty();
}

// Runs one local change: `write` changes the record, then `queue` records the change in the
// outbox; a failure of either undoes both.
Error localChange(State& s, const std::function<Error(sql::Conn&)>& write,
                  const std::function<Error(sql::Conn&)>& queue) {
  return outboxTransaction(s, [&](sql::Conn& c) -> Error {  // outbox invariant 1
    if (Error e = write(c)) return e;
    return queue(c);
  });
}

// The stored data of a record as an object; anything else reads as an empty object.
Json storedObject(std::string_view bytes) {
  auto parsed = parseJson(bytes);
  if (parsed && parsed->is_object()) return std::move(*parsed);
  return Json::object();
}

}  // namespace

std::string_view jsonObjectText(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  size_t first = bytes.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || bytes[first] != '{') return {};
  size_t last = bytes.find_last_not_of(" \t\r\n");
  bytes = bytes.substr(first, last + 1 - first);
  return Json::accept(bytes.begin(), bytes.end()) ? bytes : std::string_view();
}

Error Engine::LocalCreate(const std::string& model, const std::string& id, Json data) {
  if (data.is_null()) data = Json::object();
  if (!data.is_object()) return Error("local create: record is not a JSON object");
  std::string entityId = id.empty() ? ids::New() : id;
  data["id"] = entityId;
  if (!data.contains("version") || data["version"].is_null()) data["version"] = 0;
  std::string now = utcText(nowUnix());
  if (!isNonEmptyText(data, "created_at")) data["created_at"] = now;
  if (!isNonEmptyText(data, "updated_at")) data["updated_at"] = now;
  if (!isNonEmptyText(data, "slug")) {
    for (const char* source : {"name", "title"}) {
      if (isNonEmptyText(data, source)) {
        data["slug"] = clientSlug(data[source].get_ref<const std::string&>());
        break;
      }
    }
  }
  std::string json = dumpJson(data);
  return localChange(
      *s_, [&](sql::Conn& c) { return saveRecord(c, model, entityId, json, 0, nowUnix(), false); },
      [&](sql::Conn& c) { return enqueue(c, model, entityId, "create", 0, json); });
}

Error Engine::LocalUpdate(const std::string& model, const std::string& id, const Json& patch) {
  if (!patch.is_null() && !patch.is_object())
    return Error("local update: changes are not a JSON object");
  int64_t baseVersion = 0;
  std::string json;
  return localChange(
      *s_,
      [&](sql::Conn& c) -> Error {
        bool found = false;
        std::optional<std::string> stored;
        Error err = c.query("SELECT data, version FROM sync_records WHERE model = ? AND id = ?",
                            {model, id}, [&](const sql::Row& r) {
                              stored = r.blob(0);
                              baseVersion = r.i64(1);
                              found = true;
                            });
        if (err) return err;
        if (!found) return Error("local update: " + model + "/" + id + " not found");
        Json data = storedObject(stored.value_or(""));
        if (patch.is_object()) {
          for (const auto& [key, value] : patch.items()) data[key] = value;
        }
        data["id"] = id;
        json = dumpJson(data);
        return c.exec("UPDATE sync_records SET data = ?, updated_at = ? WHERE model = ? AND id = ?",
                      {sql::Blob{json}, nowUnix(), model, id});
      },
      [&](sql::Conn& c) { return enqueue(c, model, id, "update", baseVersion, json); });
}

Error Engine::LocalDelete(const std::string& model, const std::string& id) {
  int64_t baseVersion = 0;
  return localChange(
      *s_,
      [&](sql::Conn& c) -> Error {
        bool found = false;
        Error err = c.query("SELECT version FROM sync_records WHERE model = ? AND id = ?",
                            {model, id}, [&](const sql::Row& r) {
                              baseVersion = r.i64(0);
                              found = true;
                            });
        if (err) return err;
        if (!found) return {};
        return c.exec("DELETE FROM sync_records WHERE model = ? AND id = ?", {model, id});
      },
      [&](sql::Conn& c) { return enqueue(c, model, id, "delete", baseVersion, std::nullopt); });
}

Result<Json> Engine::LocalGet(const std::string& model, const std::string& id) {
  std::optional<std::string> stored;
  Error err =
      s_->db->query("SELECT data FROM sync_records WHERE model = ? AND id = ? AND deleted = ?",
                    {model, id, false}, [&](const sql::Row& r) { stored = r.text(0); });
  if (err) return err;
  if (!stored) return Json(nullptr);
  std::string why;
  auto parsed = parseJson(*stored, &why);
  if (!parsed) return Error(jsonErrorText(why));
  if (!parsed->is_object() && !parsed->is_null())
    return Error("stored record " + model + "/" + id + " is not a JSON object");
  return std::move(*parsed);
}

Result<std::string> Engine::LocalListText(const std::string& model) {
  // The stored texts are JSON already: they are checked and joined, not read into trees and
  // written out again.
  std::string list = "[";
  Error err = s_->db->query(
      "SELECT data FROM sync_records WHERE model = ? AND deleted = ? ORDER BY updated_at desc",
      {model, false}, [&](const sql::Row& r) {
        std::string_view object = jsonObjectText(r.view(0));
        if (object.empty()) return;
        if (list.size() > 1) list += ',';
        list += object;
      });
  if (err) return err;
  list += ']';
  return list;
}

Result<Json> Engine::LocalList(const std::string& model) {
  auto text = LocalListText(model);
  if (!text.ok()) return text.err;
  auto list = parseJson(text.value);
  if (!list) return Error("local list: joined records are not JSON");  // each was checked
  return std::move(*list);
}

}  // namespace corb::sync
