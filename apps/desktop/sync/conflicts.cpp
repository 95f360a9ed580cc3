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
  // A create settled against a server version is an update: the server already holds the
  // record, and sending the create again would only meet the same conflict.
  auto changed = s_->db->execChanges(
      "UPDATE sync_outbox SET data = ?1, version = ?2, has_conflict = 0, server_data = NULL, "
      "server_version = 0, conflict_msg = '', revision = revision + 1, "
      "op = CASE WHEN op = 'create' AND ?2 > 0 THEN 'update' ELSE op END "
      "WHERE model = ?3 AND entity_id = ?4",
      {sql::Blob{json}, version, model, id});
  if (changed.err) return changed.err;
  if (changed.value == 0) return Error("no outbox entry for " + model + ":" + id);
  return s_->db->exec(
      "UPDATE sync_records SET data = ?, version = ?, updated_at = ? WHERE model = ? AND id = ?",
      {sql::Blob{json}, version, nowUnix(), model, id});
}

Error Engine::RevertChange(const std::string& model, const std::string& id) {
  std::optional<OutboxEntry> entry;
  Error err =
      s_->db->query(std::string("SELECT ") + kOutboxColumns +
                        " FROM sync_outbox WHERE model = ? AND entity_id = ?",
                    {model, id}, [&](const sql::Row& r) { entry = readOutboxRow(r).entry; });
  if (err) return err;
  if (!entry) return {};
  if (Error e = s_->db->exec("DELETE FROM sync_outbox WHERE id = ?", {entry->id})) return e;
  if (entry->op == "create") {
    return s_->db->exec("DELETE FROM sync_records WHERE model = ? AND id = ?", {model, id});
  }
  refetch(*s_, {model});
  return {};
}

Error Engine::RevertAll() {
  std::vector<std::pair<std::string, std::string>> created;  // model, entity id
  std::set<std::string> models;
  Error err =
      s_->db->query("SELECT model, entity_id, op FROM sync_outbox", {}, [&](const sql::Row& r) {
        if (r.view(2) == "create") created.emplace_back(r.text(0), r.text(1));
        models.insert(r.text(0));
      });
  if (err) return err;
  for (const auto& [model, id] : created) {
    (void)s_->db->exec("DELETE FROM sync_records WHERE model = ? AND id = ?", {model, id});
  }
  if (Error e = s_->db->exec("DELETE FROM sync_outbox WHERE 1 = 1")) return e;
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
