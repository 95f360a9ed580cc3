// File backups of the books: overview, settings, back up now, download, delete, restore staged
// for the next start, and its cancellation.
#include "app.h"
#include "corb/timefmt.h"
#include "ops/notify.h"
#include "routes/register.h"

namespace corb::server {
namespace {

void overview(Ctx& ctx) {
  ctx.require("backups.view");
  ctx.ok(ctx.app.backups->overview());
}

void saveSettings(Ctx& ctx) {
  ctx.require("backups.edit");
  const Json& body = ctx.body();
  ctx.app.backups->saveSettings(body);
  BackupSettings s = ctx.app.backups->settings();
  ctx.audit("backups.settings",
            std::string("Backup settings saved: ") +
                (s.enabled ? "every " + std::to_string(s.everyHours) + " hours" : "automatic off") +
                ", keep " + std::to_string(s.keep) + ", folder " + ctx.app.backups->folder(),
            "info", "backups");
  ctx.ok(ctx.app.backups->overview());
}

void backUpNow(Ctx& ctx) {
  ctx.require("backups.create");
  BackupInfo info;
  try {
    ctx.app.jobs.run("backup", [&] { info = ctx.app.backups->take("manual"); });
  } catch (const ApiError&) {
    throw;
  } catch (const std::exception& e) {
    throw ApiError(500, "BACKUP_FAILED",
                   std::string("The backup could not be written: ") + e.what() + ".");
  }
  ctx.audit("backups.create", "Backup saved as " + info.name, "info", "backups", info.name);
  ctx.ok(info.json(), 201);
}

void download(Ctx& ctx) {
  ctx.require("backups.view");
  std::string name = ctx.param("name");
  auto path = ctx.app.backups->pathOf(name);
  if (!path) notFound("There is no backup of that name.");
  ctx.audit("backups.download", "Copy of backup " + name + " downloaded", "info", "backups", name);
  ctx.sendFile(*path, "application/vnd.sqlite3", name);
}

void remove(Ctx& ctx) {
  ctx.require("backups.delete");
  std::string name = ctx.param("name");
  ctx.app.backups->remove(name);
  ctx.audit("backups.delete", "Backup " + name + " deleted", "warn", "backups", name);
  ctx.ok({{"name", name}, {"deleted", true}});
}

void restore(Ctx& ctx) {
  ctx.require("backups.edit");
  std::string name = ctx.param("name");
  Json staged;
  try {
    ctx.app.jobs.run("backup",
                     [&] { staged = ctx.app.backups->stageRestore(name, ctx.me().userId); });
  } catch (const ApiError&) {
    throw;
  } catch (const std::exception& e) {
    throw ApiError(500, "BACKUP_FAILED",
                   std::string("The copy of the current books could not be "
                               "written, so nothing was staged: ") +
                       e.what() + ".");
  }
  std::string message = "The restore of " + name +
                        " is ready. It finishes the next time Corbellane is started; the current "
                        "books were saved first as " +
                        staged["pre_restore"].get<std::string>() + ".";
  ctx.audit("backups.restore", "Restore of " + name + " staged for the next start", "critical",
            "backups", name);
  notify::sendToHolders(
      ctx.app, "backups.view",
      {"backups:restore-staged", "Restore staged",
       "The books will be replaced by the backup " + name + " when the server next starts.", "high",
       "backups"});
  Json out = Json::object();
  out["data"] = staged;
  out["message"] = message;
  ctx.okRaw(200, dumpJson(out), "application/json");
}

void cancelRestore(Ctx& ctx) {
  ctx.require("backups.edit");
  bool cancelled = ctx.app.backups->cancelRestore();
  if (cancelled)
    ctx.audit("backups.restore_cancelled", "Staged restore cancelled", "warn", "backups");
  ctx.ok({{"restore_staged", false}, {"cancelled", cancelled}});
}

}  // namespace

void registerBackupRoutes(App& app) {
  Router& r = app.router;
  r.add("GET", "/api/v1/local-backups", overview);
  r.add("POST", "/api/v1/local-backups", backUpNow);
  r.add("PUT", "/api/v1/local-backups/settings", saveSettings);
  // Before "/:name": "restore" is not a backup name.
  r.add("DELETE", "/api/v1/local-backups/restore", cancelRestore);
  r.add("GET", "/api/v1/local-backups/:name/download", download);
  r.add("POST", "/api/v1/local-backups/:name/restore", restore);
  r.add("DELETE", "/api/v1/local-backups/:name", remove);
}

}  // namespace corb::server
