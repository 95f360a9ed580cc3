/*
 * Reads and writes the synchronised records, keeping the JSON text, the columns beside it and the
 * change sequence in step. The writing functions look up the stored row with find, stamp the JSON,
 * take a new number from nextSeq and write; put and remove then pass journal records on to the
 * report index. Deleting leaves a marked row behind, so that pulls ordered by seq can carry the
 * deletion. A write takes several statements, so callers need a transaction around it to keep them
 * together.
 */
#include "db/store.h"

#include <algorithm>
#include <stdexcept>

#include "corb/models.h"
#include "corb/timefmt.h"
#include "db/check.h"
#include "db/journal_index.h"

namespace corb::server::store {
namespace {

// One counter serves all models. With change_seq at 41 this stores and returns 42 in a single
// statement; if the meta row were missing it would return 0.
int64_t nextSeq(sql::Conn& c) {
  int64_t seq = 0;
  check(c.query("UPDATE meta SET value = value + 1 WHERE key = 'change_seq' RETURNING value", {},
                [&](const sql::Row& r) { seq = r.i64(0); }));
  return seq;
}

// The owner a stored record names, read as leniently as the parent column was written.
std::string parentOf(const Json& data, const std::string& key) {
  const Json* m = member(data, key);
  return (m && m->is_string()) ? m->get<std::string>() : std::string();
}

// Journal records carry the derived report index along in the same transaction.
void journalChanged(sql::Conn& c, std::string_view model, const std::string& id,
                    const std::string& previousParent) {
  if (model == "journal_entries") journal_index::entryChanged(c, id);
  if (model == "journal_lines") journal_index::lineChanged(c, id, previousParent);
}

}  // namespace

const std::vector<std::string>& models() {
  static const std::vector<std::string> m = corb::models::names();
  return m;
}

bool isModel(std::string_view model) {
  const auto& m = models();
  return std::find(m.begin(), m.end(), model) != m.end();
}

std::string parentKey(std::string_view model) {
  return std::string(corb::models::parentKeyOf(model));
}

// Returns deleted rows too, with deleted set, so that put can carry on their version. Data that
// does not parse comes back as an empty object, not as a missing record.
std::optional<Stored> find(sql::Conn& c, std::string_view model, std::string_view id) {
  std::optional<Stored> out;
  check(c.query("SELECT data, version, deleted, locked FROM records WHERE model = ? AND id = ?",
                {model, id}, [&](const sql::Row& r) {
                  Stored s;
                  auto parsed = parseJson(r.view(0));
                  s.data = parsed ? std::move(*parsed) : Json::object();
                  s.version = r.i64(1);
                  s.deleted = r.i64(2) != 0;
                  s.locked = r.i64(3) != 0;
                  out = std::move(s);
                }));
  return out;
}

std::optional<Json> live(sql::Conn& c, std::string_view model, std::string_view id) {
  if (id.empty()) return std::nullopt;
  auto s = find(c, model, id);
  if (!s || s->deleted) return std::nullopt;
  return std::move(s->data);
}

// Creates, replaces or revives a record and leaves the stored form in data. The version carries on
// through deletion: a first put gives 1, remove makes it 2, and the next put gives 3 with deleted
// back at 0.
int64_t put(sql::Conn& c, std::string_view model, Json& data, bool locked) {
  std::string id = data.value("id", std::string());
  if (id.empty()) throw std::runtime_error("record without id");
  std::string now = utcText(nowUnix());
  auto existing = find(c, model, id);
  int64_t version = existing ? existing->version + 1 : 1;
  std::string created = now;
  // The stored creation time wins over one the caller sends.
  if (existing) {
    created = existing->data.value("created_at", now);
  }
  data.erase("_deleted");
  data["version"] = version;
  data["created_at"] = created;
  data["updated_at"] = now;
  std::string pk = parentKey(model);
  std::string parent = pk.empty() ? "" : data.value(pk, std::string());
  // The update below overwrites the old parent, so it is read now for journalChanged.
  std::string previousParent = existing && !pk.empty() ? parentOf(existing->data, pk) : "";
  int64_t seq = nextSeq(c);
  std::string json = dumpJson(data);
  if (existing) {
    check(
        c.exec("UPDATE records SET data = ?, version = ?, seq = ?, deleted = 0, locked = ?, "
               "parent_id = ?, updated_at = ? WHERE model = ? AND id = ?",
               {json, version, seq, locked, parent, now, model, id}));
  } else {
    check(
        c.exec("INSERT INTO records(model, id, data, version, seq, deleted, locked, parent_id, "
               "created_at, updated_at) VALUES(?,?,?,?,?,0,?,?,?,?)",
               {model, id, json, version, seq, locked, parent, created, now}));
  }
  // Comes after the write, as the index is given the id and not the new data.
  journalChanged(c, model, std::string(id), previousParent);
  return version;
}

// Rewrites the data under the same version but a new seq, so that pulls pick it up. The locked and
// parent_id columns are left alone, and journalChanged is not called.
void refresh(sql::Conn& c, std::string_view model, Json& data) {
  std::string id = data.value("id", std::string());
  auto existing = find(c, model, id);
  if (!existing || existing->deleted) throw std::runtime_error("refreshing a record that is gone");
  std::string now = utcText(nowUnix());
  data["version"] = existing->version;
  data["updated_at"] = now;
  check(c.exec("UPDATE records SET data = ?, seq = ?, updated_at = ? WHERE model = ? AND id = ?",
               {dumpJson(data), nextSeq(c), now, model, id}));
}

// Returns 0 when the record is missing or already deleted. A repeated call therefore uses up no
// sequence number and leaves the version as it is.
int64_t remove(sql::Conn& c, std::string_view model, std::string_view id) {
  auto existing = find(c, model, id);
  if (!existing || existing->deleted) return 0;
  Json data = std::move(existing->data);
  int64_t version = existing->version + 1;
  std::string now = utcText(nowUnix());
  data["version"] = version;
  data["updated_at"] = now;
  data["_deleted"] = true;
  int64_t seq = nextSeq(c);
  check(
      c.exec("UPDATE records SET data = ?, version = ?, seq = ?, deleted = 1, updated_at = ? "
             "WHERE model = ? AND id = ?",
             {dumpJson(data), version, seq, now, model, id}));
  std::string pk = parentKey(model);
  journalChanged(c, model, std::string(id), pk.empty() ? "" : parentOf(data, pk));
  return version;
}

// Rows without a position come first, as SQLite sorts NULL before other values; ties fall back to
// created_at and id. Rows whose data does not parse are left out.
std::vector<Json> children(sql::Conn& c, std::string_view model, std::string_view parentId) {
  std::vector<Json> out;
  check(
      c.query("SELECT data FROM records WHERE model = ? AND parent_id = ? AND deleted = 0 "
              "ORDER BY json_extract(data, '$.position'), created_at, id",
              {model, parentId}, [&](const sql::Row& r) {
                if (auto j = parseJson(r.view(0))) out.push_back(std::move(*j));
              }));
  return out;
}

std::vector<Json> all(sql::Conn& c, std::string_view model) {
  std::vector<Json> out;
  check(c.query("SELECT data FROM records WHERE model = ? AND deleted = 0 ORDER BY created_at, id",
                {model}, [&](const sql::Row& r) {
                  if (auto j = parseJson(r.view(0))) out.push_back(std::move(*j));
                }));
  return out;
}

bool serverOwnedField(std::string_view key) {
  return key == "id" || key == "version" || key == "created_at" || key == "updated_at" ||
         key == "deleted_at" || key == "_deleted" || key == "run_state";
}

// Two copies that differ only in server-owned fields, such as version 3 against version 7, count
// as the same. Anything other than two objects counts as different.
bool sameContent(const Json& a, const Json& b) {
  if (!a.is_object() || !b.is_object()) return false;
  auto count = [](const Json& o) {
    size_t n = 0;
    for (auto it = o.begin(); it != o.end(); ++it)
      if (!serverOwnedField(it.key())) ++n;
    return n;
  };
  // The loop below walks only a, so a field present only in b shows up just here: memo alone
  // against memo and reference is 1 to 2.
  if (count(a) != count(b)) return false;
  for (auto it = a.begin(); it != a.end(); ++it) {
    if (serverOwnedField(it.key())) continue;
    const Json* other = member(b, it.key());
    if (!other || !(*other == it.value())) return false;
  }
  return true;
}

// The first call for a counter inserts 1 and later ones add 1. A number taken in a transaction
// that rolls back is given out again.
int64_t nextNumber(sql::Conn& c, const std::string& counter) {
  int64_t n = 0;
  check(
      c.query("INSERT INTO counters(name, value) VALUES(?, 1) ON CONFLICT(name) DO UPDATE SET "
              "value = value + 1 RETURNING value",
              {counter}, [&](const sql::Row& r) { n = r.i64(0); }));
  return n;
}

}  // namespace corb::server::store
