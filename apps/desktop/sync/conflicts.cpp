// Reviewing waiting changes: listing and counting them, settling conflicts, throwing changes
// away so that the server's copies come back.
#include <set>

#include "corb/base64.h"
#include "corb/timefmt.h"
#include "state.h"

namespace corb::sync {
namespace {

// Forgets the models' cursors, then pulls them in full when offline mode is off and the
// server answers.
void refetch(State& s, const std::set<std::string>& models) {
  if (models.empty()) return;
  for (const std::string& model : models) resetCursor(s, model);
  if (getSetting(s, "force_offline") == "1" || !reachable(s)) return;
  SyncingRun run(s);
  for (const std::string& model : models) (void)pull(s, model);
}

}  // namespace

Result<std::vector<OutboxEntry>> Engine::GetPendingChanges() {
  std::vector<OutboxEntry> entries;
  Error err = s_->db->query(
      std::string("SELECT ") + kOutboxColumns + " FROM sync_outbox ORDER BY created_at asc, id asc",
      {}, [&](const sql::Row& r) { entries.push_back(readOutboxRow(r).entry); });
  if (err) return err;
  return entries;
}

Result<int64_t> Engine::PendingCount() {
  return s_->db->queryInt("SELECT COUNT(*) FROM sync_outbox");
}

Error Engine::ResolveConflict(const std::string& model, const std::string& id, const Json& data,
                              int64_t version) {
  if (!data.is_object()) return Error("resolve conflict: record is not a JSON object");
  std::string json = dumpJson(data);
  // Outbox invariants 1 and 3: the row and the local copy change together, so a push can never
  // settle the row in between and leave the copy behind on the older version.
  return outboxTransaction(*s_, [&](sql::Conn& c) -> Error {
    // A create settled against a server version is an update: the server already holds the
    // record, and sending the create again would only meet the same conflict.
    auto changed = c.execChanges(
        "UPDATE sync_outbox SET data = ?1, version = ?2, has_conflict = 0, server_data = NULL, "
        "server_version = 0, conflict_msg = '', revision = revision + 1, "
        "op = CASE WHEN op = 'create' AND ?2 > 0 THEN 'update' ELSE op END "
        "WHERE model = ?3 AND entity_id = ?4",
        {sql::Blob{json}, version, model, id});
    if (changed.err) return changed.err;
    if (changed.value == 0) return Error("no outbox entry for " + model + ":" + id);
    return c.exec(
        "UPDATE sync_records SET data = ?, version = ?, updated_at = ? WHERE model = ? AND id = ?",
        {sql::Blob{json}, version, nowUnix(), model, id});
  });
}

namespace {

// Throws one waiting change away, inside the caller's transaction (outbox invariant 7). Tells
// whether the server may hold a copy that the next pull has to bring back.
Result<bool> revertRow(sql::Conn& c, const OutboxEntry& e) {
  if (e.op == "create" && !e.hasConflict) {
    if (Error err =
            c.exec("DELETE FROM sync_records WHERE model = ? AND id = ?", {e.model, e.entityId}))
      return err;
    if (!e.sent) {
      if (Error err = c.exec("DELETE FROM sync_outbox WHERE id = ?", {e.id})) return err;
      return false;  // it never left this computer
    }
    // The create went out, and its answer may have been lost after the server applied it: a
    // delete against version 0 makes sure the record goes there too (invariant 6). A refusal
    // of the create is history now, so its details go with it.
    if (Error err = c.exec(
            "UPDATE sync_outbox SET op = 'delete', data = NULL, version = 0, has_conflict = 0, "
            "server_data = NULL, server_version = 0, conflict_msg = '', "
            "revision = revision + 1 WHERE id = ?",
            {e.id}))
      return err;
    return false;
  }
  // An update, a delete, or a create the server answered with its own copy: the server's copy
  // comes back with the model's next full pull.
  if (Error err = c.exec("DELETE FROM sync_outbox WHERE id = ?", {e.id})) return err;
  return true;
}

}  // namespace

Error Engine::RevertChange(const std::string& model, const std::string& id) {
  bool refetchModel = false;
  Error err = outboxTransaction(*s_, [&](sql::Conn& c) -> Error {  // outbox invariant 1
    std::optional<OutboxEntry> entry;
    Error read = c.query(std::string("SELECT ") + kOutboxColumns +
                             " FROM sync_outbox WHERE model = ? AND entity_id = ?",
                         {model, id}, [&](const sql::Row& r) { entry = readOutboxRow(r).entry; });
    if (read) return read;
    if (!entry) return {};  // nothing waiting: a silent success
    auto reverted = revertRow(c, *entry);
    if (reverted.err) return reverted.err;
    refetchModel = reverted.value;
    return {};
  });
  if (err) return err;
  if (refetchModel) refetch(*s_, {model});
  return {};
}

Error Engine::RevertAll() {
  std::set<std::string> models;
  Error err = outboxTransaction(*s_, [&](sql::Conn& c) -> Error {  // outbox invariant 1
    std::vector<OutboxEntry> rows;
    Error read = c.query(std::string("SELECT ") + kOutboxColumns + " FROM sync_outbox", {},
                         [&](const sql::Row& r) { rows.push_back(readOutboxRow(r).entry); });
    if (read) return read;
    models.clear();
    for (const OutboxEntry& e : rows) {
      auto reverted = revertRow(c, e);
      if (reverted.err) return reverted.err;
      models.insert(e.model);
    }
    return {};
  });
  if (err) return err;
  refetch(*s_, models);
  return {};
}

Json toJson(const OutboxEntry& e) {
  auto bytes = [](const std::optional<std::string>& b) {
    return b ? Json(base64Encode(*b)) : Json(nullptr);
  };
  return Json{{"ID", e.id},
              {"Model", e.model},
              {"EntityID", e.entityId},
              {"Op", e.op},
              {"Data", bytes(e.data)},
              {"Version", e.version},
              {"CreatedAt", e.createdAt},
              {"HasConflict", e.hasConflict},
              {"ServerData", bytes(e.serverData)},
              {"ServerVersion", e.serverVersion},
              {"ConflictMsg", e.conflictMsg},
              {"Refused", !e.refusedMsg.empty()},
              {"RefusedMsg", e.refusedMsg}};
}

}  // namespace corb::sync
