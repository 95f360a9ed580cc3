// The synchronised records: one row per record holding the JSON that clients receive, with its
// version, its place in the database's change sequence, and a tombstone flag for deletions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corb/json.h"
#include "corb/sqlite.h"

namespace corb::server::store {

// The synchronised models, in pull order.
const std::vector<std::string>& models();
bool isModel(std::string_view model);
// The member naming the owner of a line model ("invoice_id" for "invoice_lines"), or "".
std::string parentKey(std::string_view model);

struct Stored {
  Json data;
  int64_t version = 0;
  bool deleted = false;
  bool locked = false;
};

// The record as stored (tombstones included), or nullopt.
std::optional<Stored> find(sql::Conn& c, std::string_view model, std::string_view id);
// A live (not deleted) record's data, or nullopt.
std::optional<Json> live(sql::Conn& c, std::string_view model, std::string_view id);

// Writes a record: version becomes the stored version + 1 (1 for a new one), "updated_at" now,
// "created_at" kept (set now for a new one); the record takes the next change sequence number.
// `data` is updated in place with id, version and the times. Returns the new version.
int64_t put(sql::Conn& c, std::string_view model, Json& data, bool locked = false);

// Rewrites a record with fields only the server sets (such as a recurring template's run
// state): it takes the next change sequence number, so pulls bring it, but keeps its version, so
// a client's waiting edit of the record's own fields does not meet a version conflict.
void refresh(sql::Conn& c, std::string_view model, Json& data);

// Turns a record into a tombstone ("_deleted": true) with the next version. Returns the new
// version, or 0 when there was no live record.
int64_t remove(sql::Conn& c, std::string_view model, std::string_view id);

// Live records of a line model belonging to one owner, in their "position" order.
std::vector<Json> children(sql::Conn& c, std::string_view model, std::string_view parentId);
// Every live record of a model.
std::vector<Json> all(sql::Conn& c, std::string_view model);

// Fields the server owns; never compared or taken from clients.
bool serverOwnedField(std::string_view key);
// Equality of two records' client fields (server-owned fields ignored).
bool sameContent(const Json& a, const Json& b);

int64_t nextNumber(sql::Conn& c, const std::string& counter);

}  // namespace corb::server::store
