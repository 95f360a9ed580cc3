// File backups of the books: overview, settings, back up now, download, delete, restore staged
// for the next start, and its cancellation.
#include "corb/timefmt.h"
#include "ops/notify.h"
#include "routes/register.h"

namespace corb::server {
namespace {

// Handlers check a permission first, then call Backups and answer through Ctx. The two that write
// a copy, backUpNow and restore, run on the job queue and turn unexpected exceptions into a 500
// with a readable message. Audit entries follow a successful change, since a failure leaves the
// handler by exception before reaching them. registerBackupRoutes packs the three services into
// Parts and binds it to each handler. Parts holds only references, so those services must outlive
// the router.
struct Parts {
  Backups& backups;
  JobQueue& jobs;  // copies are written on the job queue
  const notify::Sender& notifier;
};

void overview(Ctx& ctx, const Parts& p) {
  ctx.require("backups.view");
  ctx.ok(p.backups.overview());
}

void saveSettings(Ctx& ctx, const Parts& p) {
  ctx.require("backups.edit");
  const Json& body = ctx.body();
  p.backups.saveSettings(body);
  // Read back after saving, so the audit entry describes the settings in force and not the request
  // body. Enabled with everyHours 24 and keep 7, it reads "every 24 hours, keep 7".
  BackupSettings s = p.backups.settings();
  ctx.audit("backups.settings",
            std::string("Backup settings saved: ") +
                (s.enabled ? "every " + std::to_string(s.everyHours) + " hours" : "automatic off") +
                ", keep " + std::to_string(s.keep) + ", folder " + p.backups.folder(),
            "info", "backups");
  ctx.ok(p.backups.overview());
}

void backUpNow(Ctx& ctx, const Parts& p) {
  ctx.require("backups.create");
  BackupInfo info;
  try {
    // The job fills info by reference and the lines below read it, so run must not return before
    // the job has finished.
    p.jobs.run("backup", [&] { info = p.backups.take("manual"); });
  } catch (const ApiError&) {
    // Caught ahead of the general handler so that an ApiError keeps its own status and code
    // instead of becoming BACKUP_FAILED.
    throw;
  } catch (const std::exception& e) {
    throw ApiError(500, "BACKUP_FAILED",
                   std::string("The backup could not be written: ") + e.what() + ".");
  }
  ctx.audit("backups.create", "Backup saved as " + info.name, "info", "backups", info.name);
  ctx.ok(info.json(), 201);
}

void download(Ctx& ctx, const Parts& p) {
  ctx.require("backups.view");
  std::string name = ctx.param("name");
  auto path = p.backups.pathOf(name);
  // notFound has to leave by exception, because path is dereferenced below.
  if (!path) notFound("There is no backup of that name.");
  ctx.audit("backups.download", "Copy of backup " + name + " downloaded", "info", "backups", name);
  ctx.sendFile(*path, "application/vnd.sqlite3", name);
}

void remove(Ctx& ctx, const Parts& p) {
  ctx.require("backups.delete");
  std::string name = ctx.param("name");
  p.backups.remove(name);
  ctx.audit("backups.delete", "Backup " + name + " deleted", "warn", "backups", name);
  ctx.ok({{"name", name}, {"deleted", true}});
}

void restore(Ctx& ctx, const Parts& p) {
  ctx.require("backups.edit");
  std::string name = ctx.param("name");
  Json staged;
  try {
    p.jobs.run("backup", [&] { staged = p.backups.stageRestore(name, ctx.me().userId); });
  } catch (const ApiError&) {
    throw;
  } catch (const std::exception& e) {
    throw ApiError(500, "BACKUP_FAILED",
                   std::string("The copy of the current books could not be "
                               "written, so nothing was staged: ") +
                       e.what() + ".");
  }
  // pre_restore must be a string in the staged result; get throws on any other type, before the
  // audit entry and the notice.
  std::string message = "The restore of " + name +
                        " is ready. It finishes the next time Corbellane is started; the current "
                        "books were saved first as " +
                        staged["pre_restore"].get<std::string>() + ".";
  ctx.audit("backups.restore", "Restore of " + name + " staged for the next start", "critical",
            "backups", name);
  // The notice goes to holders of the view permission, a different one from the edit permission
  // that staging asks for.
  p.notifier.toHolders("backups.view", {"backups:restore-staged", "Restore staged",
                                        "The books will be replaced by the backup " + name +
                                            " when the server next starts.",
                                        "high", "backups"});
  // Built by hand so that the message stands beside data rather than inside it.
  Json out = Json::object();
  out["data"] = staged;
  out["message"] = message;
  ctx.okRaw(200, dumpJson(out), "application/json");
}

void cancelRestore(Ctx& ctx, const Parts& p) {
  ctx.require("backups.edit");
  // A false result is not an error: the answer still says that no restore is staged, and no audit
  // entry is made.
  bool cancelled = p.backups.cancelRestore();
  if (cancelled)
    ctx.audit("backups.restore_cancelled", "Staged restore cancelled", "warn", "backups");
  ctx.ok({{"restore_staged", false}, {"cancelled", cancelled}});
}

}  // namespace

void registerBackupRoutes(Router& r, Backups& backups, JobQueue& jobs,
                          const notify::Sender& notifier) {
  Parts parts{backups, jobs, notifier};
  // Turns a plain handler function into a route callback. Parts is captured by value because the
  // local one is gone once registration returns; the copy still refers to the same services.
  auto with = [parts](void (*handler)(Ctx&, const Parts&)) {
    return [parts, handler](Ctx& ctx) { handler(ctx, parts); };
  };
  r.add("GET", "/api/v1/local-backups", with(overview));
  r.add("POST", "/api/v1/local-backups", with(backUpNow));
  r.add("PUT", "/api/v1/local-backups/settings", with(saveSettings));
  // Before "/:name": "restore" is not a backup name.
  r.add("DELETE", "/api/v1/local-backups/restore", with(cancelRestore));
  r.add("GET", "/api/v1/local-backups/:name/download", with(download));
  r.add("POST", "/api/v1/local-backups/:name/restore", with(restore));
  r.add("DELETE", "/api/v1/local-backups/:name", with(remove));
}

}  // namespace corb::server
