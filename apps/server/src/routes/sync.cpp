// The engine's synchronisation: pull by model from an opaque cursor, push of local changes.
#include "app.h"
#include "books/records.h"
#include "db/check.h"
#include "db/store.h"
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
  Error err = ctx.app.db->query(
      "SELECT data, seq FROM records WHERE model = ? AND seq > ? ORDER BY seq LIMIT ?",
      {model, after, kPullPage}, [&](const sql::Row& r) {
        if (count++ > 0) body.push_back(',');
        body.append(r.view(0));
        last = r.i64(1);
      });
  check(err);
  body += "],\"cursor\":\"" + std::to_string(last) + "\",\"count\":" + std::to_string(count) + "}";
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

void push(Ctx& ctx) {
  const Json& body = ctx.body();
  const Json* changes = member(body, "changes");
  if (!changes || !changes->is_array()) badRequest("Send {\"changes\": [...]}.");
  if (changes->size() > kMaxPushChanges) {
    throw ApiError(413, "TOO_MANY_CHANGES", "Send at most 1000 changes at once.");
  }
  books::Pusher who{ctx.me().userId, ctx.can("system.edit")};
  Json results = Json::array();
  int applied = 0, refused = 0;
  ctx.write([&](sql::Conn& c) {
    for (const auto& item : *changes) {
      books::PushChange ch;
      if (item.is_object()) {
        ch.op = text(item, "op");
        ch.model = text(item, "model");
        ch.id = text(item, "id");
        ch.version = optInt(item, "version").value_or(0);
        ch.data = item.value("data", Json());
      }
      Json result;
      if (!item.is_object()) {
        result = {
            {"ok", false}, {"code", "VALIDATION_ERROR"}, {"message", "a change must be an object"}};
      } else if (store::isModel(ch.model) && !ctx.can(permissionFor(ch.op, ch.model))) {
        result = {{"ok", false},
                  {"code", "FORBIDDEN"},
                  {"message", "You do not have permission to " +
                                  describePermission(permissionFor(ch.op, ch.model)) + "."}};
      } else if (auto refusal = oversized(ch, ctx.app.settings.maxRecordBytes)) {
        result = std::move(*refusal);
      } else {
        check(c.exec("SAVEPOINT change"));
        result = books::applyChange(c, ch, who);
        if (result.value("ok", false)) {
          check(c.exec("RELEASE change"));
        } else {
          check(c.exec("ROLLBACK TO change"));
          check(c.exec("RELEASE change"));
        }
      }
      if (result.value("ok", false)) {
        ++applied;
      } else {
        ++refused;
      }
      results.push_back(std::move(result));
    }
    ctx.okRaw(200, dumpJson(Json{{"results", results}}), "application/json");
  });
  if (applied + refused > 0) {
    ctx.audit(
        "sync.push",
        "Pushed " + std::to_string(applied) + " change(s), " + std::to_string(refused) + " refused",
        refused > 0 ? "warn" : "info");
  }
}

}  // namespace

void registerSyncRoutes(App& app) {
  app.router.add("GET", "/api/sync/pull", pull);
  app.router.add("POST", "/api/sync/push", push);
}

}  // namespace corb::server
