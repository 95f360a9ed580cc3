// The engine's synchronisation: pull by model from an opaque cursor, push of local changes.
#include <cstdio>

#include "auth/crypto.h"
#include "books/batch.h"
#include "books/records.h"
#include "corb/timefmt.h"
#include "db/check.h"
#include "db/store.h"
#include "ops/audit.h"
#include "routes/register.h"

namespace corb::server {
namespace {

constexpr int64_t kPullPage = 1000;
constexpr size_t kMaxPushChanges = 1000;

void pull(Ctx& ctx) {
  std::string model = ctx.query("model");
  if (!store::isModel(model)) badRequest("Unknown model \"" + model.substr(0, 60) + "\".");
  ctx.require(featureOfModel(model) + ".view");
  // The cursor is the last change sequence number the caller has seen.
  std::string since = ctx.query("since");
  int64_t after = 0;
  if (!since.empty()) {
    if (since.size() > 18) badRequest("The cursor is not valid.");
    for (char ch : since) {
      if (ch < '0' || ch > '9') badRequest("The cursor is not valid.");
      after = after * 10 + (ch - '0');
    }
  }
  std::string body = "{\"data\":[";
  int64_t count = 0;
  int64_t last = after;
  // How many changes lie past the caller's cursor, so that a first download can show progress
  // and the caller knows whether to ask again at once.
  auto total =
      ctx.db.queryInt("SELECT COUNT(*) FROM records WHERE model = ? AND seq > ?", {model, after});
  check(total.err);
  Error err =
      ctx.db.query("SELECT data, seq FROM records WHERE model = ? AND seq > ? ORDER BY seq LIMIT ?",
                   {model, after, kPullPage}, [&](const sql::Row& r) {
                     if (count++ > 0) body.push_back(',');
                     body.append(r.view(0));
                     last = r.i64(1);
                   });
  check(err);
  body += "],\"cursor\":\"" + std::to_string(last) + "\",\"count\":" + std::to_string(count) +
          ",\"has_more\":" + (total.value > count ? "true" : "false") +
          ",\"total\":" + std::to_string(total.value) + "}";
  ctx.okRaw(200, std::move(body), "application/json");
}

// "1 MB", "1.5 MB" or "300 KB", for messages about record sizes.
std::string sizeText(int64_t bytes) {
  if (bytes < (1 << 20)) return std::to_string((bytes + 1023) >> 10) + " KB";
  int64_t tenths = (bytes * 10 + (1 << 19)) >> 20;
  return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") +
         " MB";
}

// A record too large to be copied into every desktop store is refused before anything of it is
// kept. Empty when the change may go on.
std::optional<Json> oversized(const books::PushChange& ch, int64_t limit) {
  if (ch.data.is_null()) return std::nullopt;
  auto size = static_cast<int64_t>(dumpJson(ch.data).size());
  if (size <= limit) return std::nullopt;
  return Json{{"ok", false},
              {"code", "RECORD_TOO_LARGE"},
              {"message", "This record is " + sizeText(size) + "; a record may hold at most " +
                              sizeText(limit) + ". Attach large files as uploads instead."}};
}

std::string permissionFor(const std::string& op, const std::string& model) {
  std::string feature = featureOfModel(model);
  if (feature != model) return feature + ".edit";  // lines are part of their document
  if (op == "create") return feature + ".create";
  if (op == "delete") return feature + ".delete";
  return feature + ".edit";
}

// One readable line for a refused change: what it was and why the server refused it.
std::string refusalSummary(const Json& change, const Json& result, int64_t times) {
  std::string what = text(change, "op") + " of " + text(change, "model") + " " + text(change, "id");
  std::string why = result.value("message", std::string());
  if (why.empty()) why = result.value("code", std::string());
  std::string line = "Refused " + what.substr(0, 200) + ": " + why;
  if (times > 1) line += " (refused " + std::to_string(times) + " times)";
  return line;
}

// The same change (user, what it does, its data) meeting the same refusal.
std::string refusalFingerprint(const std::string& userId, const Json& change, const Json& result) {
  const Json* data = member(change, "data");
  std::string key = userId + '\n' + text(change, "op") + '\n' + text(change, "model") + '\n' +
                    text(change, "id") + '\n' + dumpJson(data ? *data : Json()) + '\n' +
                    result.value("code", std::string()) + '\n' +
                    result.value("message", std::string());
  return crypto::sha256(key);
}

void logRefusal(Ctx& ctx, bool quiet, const Json& change, const Json& result) {
  const std::string& userId = ctx.me().userId;
  std::string fingerprint = refusalFingerprint(userId, change, result);
  std::string model = text(change, "model").substr(0, 60);
  std::string id = text(change, "id").substr(0, 100);
  std::lock_guard lock(ctx.writeMu);
  Error failed = ctx.db.transaction([&](sql::Conn& t) -> Error {
    int64_t auditId = 0, times = 0;
    Error err = t.query(
        "SELECT r.audit_id, r.count FROM sync_refusals r JOIN audit_log a ON a.id = r.audit_id "
        "WHERE r.user_id = ? AND r.fingerprint = ?",
        {userId, sql::Blob{fingerprint}}, [&](const sql::Row& r) {
          auditId = r.i64(0);
          times = r.i64(1);
        });
    if (err) return err;
    if (auditId != 0) {
      if (Error e = t.exec("UPDATE sync_refusals SET count = count + 1 WHERE user_id = ? AND "
                           "fingerprint = ?",
                           {userId, sql::Blob{fingerprint}}))
        return e;
      return t.exec("UPDATE audit_log SET summary = ? WHERE id = ?",
                    {refusalSummary(change, result, times + 1).substr(0, 1000), auditId});
    }
    if (Error e = audit::write(t,
                               {userId, "sync.refused", refusalSummary(change, result, 1), "warn",
                                ctx.ip(), model, id},
                               ctx.clock.now()))
      return e;
    return t.exec(
        "INSERT OR REPLACE INTO sync_refusals(user_id, fingerprint, audit_id, count) "
        "VALUES(?, ?, last_insert_rowid(), 1)",
        {userId, sql::Blob{fingerprint}});
  });
  // The activity log is a record of what happened: a failed write must not undo the push the
  // device is waiting for, so it is only reported here.
  if (failed && !quiet) {
    std::fprintf(stderr, "%s activity log: %s\n", localLogStamp(nowUnix()).c_str(),
                 failed.message().c_str());
  }
}

void push(Ctx& ctx, int64_t maxRecordBytes, bool quiet) {
  const Json& body = ctx.body();
  const Json* changes = member(body, "changes");
  if (!changes || !changes->is_array()) badRequest("Send {\"changes\": [...]}.");
  if (changes->size() > kMaxPushChanges) {
    throw ApiError(413, "TOO_MANY_CHANGES", "Send at most 1000 changes at once.");
  }
  books::Pusher who{ctx.me().userId, ctx.can("system.edit")};
  std::vector<books::PushChange> parsed;
  for (const auto& item : *changes) {
    books::PushChange ch;
    if (item.is_object()) {
      ch.op = text(item, "op");
      ch.model = text(item, "model");
      ch.id = text(item, "id");
      ch.version = optInt(item, "version").value_or(0);
      ch.data = item.value("data", Json());
    }
    parsed.push_back(std::move(ch));
  }
  auto gate = [&](size_t i, const books::PushChange& ch) -> Json {
    if (!(*changes)[i].is_object()) {
      return {
          {"ok", false}, {"code", "VALIDATION_ERROR"}, {"message", "a change must be an object"}};
    }
    if (store::isModel(ch.model) && !ctx.can(permissionFor(ch.op, ch.model))) {
      return {{"ok", false},
              {"code", "FORBIDDEN"},
              {"message", "You do not have permission to " +
                              describePermission(permissionFor(ch.op, ch.model)) + "."}};
    }
    if (auto refusal = oversized(ch, maxRecordBytes)) return std::move(*refusal);
    return nullptr;
  };
  Json results = Json::array();
  int applied = 0, refused = 0;
  ctx.write([&](sql::Conn& c) {
    for (auto& result : books::applyBatch(c, parsed, who, gate)) {
      if (result.value("ok", false)) {
        ++applied;
      } else {
        ++refused;
      }
      results.push_back(std::move(result));
    }
    ctx.okRaw(200, dumpJson(Json{{"results", results}}), "application/json");
  });
  if (applied > 0) {
    ctx.audit("sync.push", "Pushed " + std::to_string(applied) + " change(s), " +
                               std::to_string(refused) + " refused");
  }
  // A refused change is sent again by every sync run of its device until someone mends it:
  // it is logged once, and its entry counts the repeats.
  for (size_t k = 0; k < results.size(); ++k) {
    const Json& result = results[k];
    if (result.value("ok", false)) continue;
    const Json& item = (*changes)[k];
    logRefusal(ctx, quiet, item.is_object() ? item : Json::object(), result);
  }
}

}  // namespace

void registerSyncRoutes(Router& r, int64_t maxRecordBytes, bool quiet) {
  r.add("GET", "/api/sync/pull", pull);
  r.add("POST", "/api/sync/push",
        [maxRecordBytes, quiet](Ctx& ctx) { push(ctx, maxRecordBytes, quiet); });
}

}  // namespace corb::server
