// Push: sends waiting outbox rows in batches and settles each by the server's verdict.
//
// A create is marked sent (under the outbox lock, so no local change slips between the read and
// the mark) before its batch leaves; the next batch is claimed in the transaction that settles
// the one before, so each batch costs one commit. Local changes may fold into a row while its batch
// is in flight; they bump the row's revision, and an "ok" for the earlier state then leaves the row
// waiting against the version the server just gave instead of removing it.
#include <algorithm>

#include "corb/timefmt.h"
#include "state.h"

namespace corb::sync {
namespace {

struct PushVerdict {
  bool ok = false;
  std::string code;
  std::string message;
  int64_t serverVersion = 0;
  std::string serverData = "null";
  int64_t newVersion = 0;
};

Error typeError(const std::string& where, const char* wanted) {
  return Error(where + " is not " + wanted);
}

Error readText(const Json& object, const char* key, const std::string& where, std::string& out) {
  const Json* m = member(object, key);
  if (!m || m->is_null()) return {};
  if (!m->is_string()) return typeError(where + "." + key, "a text");
  out = m->get<std::string>();
  return {};
}

Error readInteger(const Json& object, const char* key, const std::string& where, int64_t& out) {
  const Json* m = member(object, key);
  if (!m || m->is_null()) return {};
  if (m->is_number_unsigned() && m->get<uint64_t>() > uint64_t(INT64_MAX))
    return typeError(where + "." + key, "a 64-bit integer");
  if (!m->is_number_integer()) return typeError(where + "." + key, "an integer");
  out = m->get<int64_t>();
  return {};
}

Result<std::vector<PushVerdict>> decodeVerdicts(std::string_view body) {
  std::string why;
  auto parsed = parseJson(body, &why);
  if (!parsed) return Error(jsonErrorText(why));
  if (!parsed->is_object()) return Error("answer is not a JSON object");
  std::vector<PushVerdict> verdicts;
  const Json* results = member(*parsed, "results");
  if (!results || results->is_null()) return verdicts;
  if (!results->is_array()) return typeError("results", "a list");
  verdicts.reserve(results->size());
  for (size_t k = 0; k < results->size(); ++k) {
    const Json& item = (*results)[k];
    std::string where = "results[" + std::to_string(k) + "]";
    PushVerdict v;
    if (item.is_null()) {
      verdicts.push_back(v);
      continue;
    }
    if (!item.is_object()) return typeError(where, "an object");
    if (const Json* ok = member(item, "ok"); ok && !ok->is_null()) {
      if (!ok->is_boolean()) return typeError(where + ".ok", "a boolean");
      v.ok = ok->get<bool>();
    }
    if (Error e = readText(item, "code", where, v.code)) return e;
    if (Error e = readText(item, "message", where, v.message)) return e;
    if (Error e = readInteger(item, "server_version", where, v.serverVersion)) return e;
    if (Error e = readInteger(item, "new_version", where, v.newVersion)) return e;
    if (const Json* data = member(item, "server_data")) v.serverData = dumpJson(*data);
    verdicts.push_back(std::move(v));
  }
  return verdicts;
}

// The text shown beside a refused change: the server's message, else its code.
std::string refusalReason(const PushVerdict& v) {
  if (!v.message.empty()) return v.message;
  if (!v.code.empty()) return v.code;
  return "the server refused this change without a reason";
}

// The batch as JSON text. Each row's data goes in as it is stored when it is one JSON object
// (null otherwise), instead of being read into a tree only to be written out again.
Result<std::string> batchText(const std::vector<OutboxRow>& rows) {
  std::string body = "{\"changes\":[";
  try {
    for (size_t k = 0; k < rows.size(); ++k) {
      const OutboxEntry& e = rows[k].entry;
      std::string_view data = e.data ? jsonObjectText(*e.data) : std::string_view();
      if (k > 0) body += ',';
      body += "{\"op\":" + Json(e.op).dump() + ",\"model\":" + Json(e.model).dump() +
              ",\"id\":" + Json(e.entityId).dump() + ",\"version\":" + std::to_string(e.version) +
              ",\"data\":";
      body += data.empty() ? std::string_view("null") : data;
      body += '}';
    }
  } catch (const Json::exception& e) {  // a name that is not UTF-8
    return Error(e.what());
  }
  body += "]}";
  return body;
}

// Reads the rows picked by `where` that are still waiting, oldest first, and marks the creates
// among them sent (invariant 5), in the caller's transaction under the outbox lock. Only a
// create reads the mark (a later delete or a revert must then still reach the server), so rows
// of other ops are read without being written again.
Result<std::vector<OutboxRow>> claim(sql::Conn& c, const std::string& where, sql::Params params) {
  std::vector<OutboxRow> rows;
  Error err = c.query(std::string("SELECT ") + kOutboxColumns + " FROM sync_outbox WHERE " + where +
                          " AND has_conflict = 0",
                      params, [&](const sql::Row& r) { rows.push_back(readOutboxRow(r)); });
  if (err) return err;
  Json unsent = Json::array();
  for (OutboxRow& row : rows) {
    if (row.entry.op == "create" && !row.entry.sent) unsent.push_back(row.entry.id);
    row.entry.sent = true;
  }
  if (!unsent.empty()) {
    if (Error e = c.exec("UPDATE sync_outbox SET sent = 1 WHERE id IN (SELECT value FROM "
                         "json_each(?))",
                         {unsent.dump()}))
      return e;
  }
  std::sort(rows.begin(), rows.end(), [](const OutboxRow& a, const OutboxRow& b) {
    if (a.entry.createdAt != b.entry.createdAt) return a.entry.createdAt < b.entry.createdAt;
    return a.entry.id < b.entry.id;
  });
  return rows;
}

// Claims in a transaction of its own.
Result<std::vector<OutboxRow>> claimAlone(State& s, const std::string& where, sql::Params params) {
  Result<std::vector<OutboxRow>> rows;
  rows.err = outboxTransaction(s, [&](sql::Conn& c) -> Error {
    rows = claim(c, where, params);
    return rows.err;
  });
  return rows;
}

constexpr const char* kBatchWhere = "id IN (SELECT value FROM json_each(?))";

struct Settled {
  PushCounts counts;
  Error err;
  std::vector<OutboxRow> next;  // the rows claimed for the next batch
};

// Applies the verdicts to their rows in one transaction under the outbox lock. Everything
// settled before a failed outbox delete stays settled. When `nextIds` names the rows of the
// next batch (a JSON list of outbox ids), they are claimed in the same transaction, so a batch
// costs one commit; the claim, like the settlement, survives the program's death before the
// next batch leaves. A settlement that is lost (a power cut, a failed commit) leaves its rows
// claimed and waiting, as if the answer had been lost on the way, which the outbox already
// handles (invariants 4 to 7).
Settled settle(State& s, const std::vector<OutboxRow>& rows,
               const std::vector<PushVerdict>& verdicts, const std::string& nextIds = "") {
  std::lock_guard lock(outboxLock());
  Settled out;
  Error stopped;
  // Failures of the other writes are passed over, but the first is kept: when it made SQLite
  // give up the transaction (a full disk), it, not the commit's complaint, is the reason.
  Error firstWriteErr;
  auto note = [&](Error e) {
    if (e && !firstWriteErr) firstWriteErr = std::move(e);
  };
  Error claimErr;
  auto apply = [&](sql::Conn& c) -> Error {
    int64_t now = nowUnix();
    for (size_t k = 0; k < rows.size(); ++k) {
      const OutboxEntry& e = rows[k].entry;
      const PushVerdict& v = verdicts[k];
      if (v.ok) {
        auto removed = c.execChanges("DELETE FROM sync_outbox WHERE id = ? AND revision = ?",
                                     {e.id, rows[k].revision});
        if (!removed.ok()) {
          stopped = removed.err;
          return {};
        }
        if (removed.value == 0) {
          // Changed while in flight: the newer state still has to reach the server, now
          // against the version the server just gave. A create the server now holds is an
          // update from here on; a waiting delete stays a delete.
          // The newer state has not been judged yet, so an earlier refusal no longer holds.
          note(
              c.exec("UPDATE sync_outbox SET version = ?, refused_msg = '', "
                     "op = CASE WHEN op = 'create' THEN 'update' ELSE op END WHERE id = ?",
                     {v.newVersion, e.id}));
        }
        if (e.op == "delete") {
          if (removed.value > 0) {
            note(c.exec("DELETE FROM sync_records WHERE model = ? AND id = ?",
                        {e.model, e.entityId}));
          }
        } else {
          note(c.exec(
              "UPDATE sync_records SET version = ?, updated_at = ? WHERE model = ? AND id = ?",
              {v.newVersion, now, e.model, e.entityId}));
        }
        ++out.counts.pushed;
      } else if (v.code == "VERSION_CONFLICT") {
        note(
            c.exec("UPDATE sync_outbox SET has_conflict = 1, server_data = ?, server_version = ?, "
                   "conflict_msg = ?, refused_msg = '' WHERE id = ?",
                   {sql::Blob{v.serverData}, v.serverVersion, v.message, e.id}));
        ++out.counts.conflicts;
      } else {
        // Still waiting and sent again by every push (a refusal can pass later, say once a
        // record it refers to has arrived), but marked with the server's reason.
        note(c.exec("UPDATE sync_outbox SET conflict_msg = ?, refused_msg = ? WHERE id = ?",
                    {v.code + ": " + v.message, refusalReason(v), e.id}));
      }
    }
    if (!nextIds.empty()) {
      auto next = claim(c, kBatchWhere, {nextIds});
      if (next.ok()) {
        out.next = std::move(next.value);
      } else {
        claimErr = next.err;
      }
    }
    return {};
  };
  Error err = s.db->transaction(apply);
  // Nothing was settled when the transaction failed; a failed delete is the better reason (on a
  // full disk SQLite rolls the transaction back itself and the commit only says it is gone).
  if (err) {
    out.counts = {};
    out.next.clear();
    out.err = stopped ? stopped : firstWriteErr ? firstWriteErr : claimErr ? claimErr : err;
    return out;
  }
  out.err = stopped ? stopped : claimErr;
  return out;
}

// Sends one batch; the verdicts, one per row, or why there are none.
Result<std::vector<PushVerdict>> send(State& s, const std::vector<OutboxRow>& rows) {
  auto batch = batchText(rows);
  if (!batch.ok()) return batch.err;
  auto body = doPOST(s, s.apiURL + "/sync/push", std::move(batch.value));
  if (!body.ok()) return body.err;
  auto verdicts = decodeVerdicts(body.value);
  if (!verdicts.ok()) return verdicts.err.wrap("decoding push response: ");
  if (verdicts.value.size() != rows.size()) {
    return Error("push: server returned " + std::to_string(verdicts.value.size()) +
                 " results for " + std::to_string(rows.size()) + " changes");
  }
  return verdicts;
}

}  // namespace

Result<PushCounts> pushEntries(State& s, const std::vector<OutboxRow>& rows) {
  if (rows.empty()) return PushCounts{};
  auto verdicts = send(s, rows);
  if (!verdicts.ok()) return verdicts.err;
  Settled settled = settle(s, rows, verdicts.value);
  return Result<PushCounts>(settled.counts, settled.err);
}

Result<PushCounts> push(State& s) {
  std::vector<int64_t> waiting;
  Error err = s.db->query(
      "SELECT id FROM sync_outbox WHERE has_conflict = 0 ORDER BY created_at asc, id asc", {},
      [&](const sql::Row& r) { waiting.push_back(r.i64(0)); });
  if (err) return err;
  size_t claimed = 0;  // rows of `waiting` whose batch has been claimed
  auto nextBatch = [&]() -> std::string {
    if (claimed >= waiting.size()) return "";
    size_t end = std::min(waiting.size(), claimed + size_t(kPushBatchSize));
    Json ids(std::vector<int64_t>(waiting.begin() + long(claimed), waiting.begin() + long(end)));
    claimed = end;
    return ids.dump();
  };
  PushCounts totals;
  std::vector<OutboxRow> rows;
  while (true) {
    if (rows.empty()) {  // the first batch, or one whose rows had all gone meanwhile
      std::string ids = nextBatch();
      if (ids.empty()) break;
      auto claimedRows = claimAlone(s, kBatchWhere, {ids});
      if (!claimedRows.ok()) return Result<PushCounts>(totals, claimedRows.err);
      rows = std::move(claimedRows.value);
      continue;
    }
    auto verdicts = send(s, rows);
    if (!verdicts.ok()) return Result<PushCounts>(totals, verdicts.err);
    Settled settled = settle(s, rows, verdicts.value, nextBatch());
    totals.pushed += settled.counts.pushed;
    totals.conflicts += settled.counts.conflicts;
    if (settled.err) return Result<PushCounts>(totals, settled.err);
    rows = std::move(settled.next);
  }
  return totals;
}

Result<PushCounts> pushOne(State& s, const std::string& model, const std::string& id) {
  auto rows = claimAlone(s, "model = ? AND entity_id = ?", {model, id});
  if (!rows.ok()) return rows.err;
  if (rows.value.empty()) return Error("no pending change for " + model + "/" + id);
  SyncingRun run(s);
  return pushEntries(s, rows.value);
}

Result<PushCounts> Engine::Push() {
  return push(*s_);
}

Result<PushCounts> Engine::PushOne(const std::string& model, const std::string& id) {
  return pushOne(*s_, model, id);
}

}  // namespace corb::sync
