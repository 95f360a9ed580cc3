// Restores: staged while the server runs (after a pre-restore copy of the books), applied at
// the next start before the books are opened, and reported once the server is up.
#include "ops/backups.h"

#include <filesystem>
#include <stdexcept>

#include "corb/timefmt.h"
#include "db/check.h"
#include "http/api.h"
#include "ops/backup_copy.h"

namespace fs = std::filesystem;

namespace corb::server {

// The marker file itself is the state, which is how a staged restore outlives the process. No lock
// is taken here, so stageRestore can call this while it holds mu_.
bool Backups::restoreStaged() const {
  std::error_code ec;
  return fs::exists(dataDir_ + "/" + backup::kRestoreFile, ec);
}

// Only prepares: it checks the backup, copies the current books and writes the marker that
// applyStagedRestore picks up. The books themselves are not changed here.
Json Backups::stageRestore(const std::string& name, const std::string& userId) {
  if (restoreStaged()) {
    conflict("RESTORE_STAGED",
             "A restore is already waiting for the next start. Cancel it before choosing another.");
  }
  auto path = pathOf(name);
  if (!path) notFound("There is no backup of that name.");
  if (std::string why = backup::problemWithBackup(*path); !why.empty()) {
    unprocessable("BACKUP_UNUSABLE", "This backup cannot be restored: " + why + ".");
  }
  // Taken before mu_ is locked, so the lock is not held for the length of a whole copy.
  BackupInfo pre = take("pre-restore");
  std::lock_guard lock(mu_);
  // Asked again under the lock, because another request may have staged a restore while the copy
  // was being written.
  if (restoreStaged()) {
    conflict("RESTORE_STAGED",
             "A restore is already waiting for the next start. Cancel it before choosing another.");
  }
  int64_t now = clock_.now();
  // applyStagedRestore reads back only the name and the path; the other fields record the copy
  // taken, the time and the user.
  Json marker = {{"name", name},
                 {"path", *path},
                 {"pre_restore", pre.name},
                 {"staged_at", now},
                 {"staged_by", userId}};
  backup::writeFileAtomically(dataDir_ + "/" + backup::kRestoreFile, marker.dump(2) + "\n",
                              backup::kStateFileMode);
  auto parsed = backup::parseName(name);
  return {{"restore_staged", true},
          {"name", name},
          {"backup_created_at", utcText(parsed->time)},
          {"pre_restore", pre.name}};
}

// True only when a marker was there and has been removed. The pre-restore copy made at staging
// stays in its folder.
bool Backups::cancelRestore() {
  std::lock_guard lock(mu_);
  std::error_code ec;
  return fs::remove(dataDir_ + "/" + backup::kRestoreFile, ec);
}

// The outcome tells three cases apart: attempted is false when nothing was staged, ok is true
// after a finished restore, and otherwise error holds a sentence for reportRestore to store.
RestoreOutcome Backups::applyStagedRestore(const std::string& dataDir, int64_t now) {
  RestoreOutcome out;
  std::string markerPath = dataDir + "/" + backup::kRestoreFile;
  auto bytes = backup::readFile(markerPath);
  if (!bytes) return out;
  out.attempted = true;
  std::error_code ec;
  // The marker is used once, whatever happens: a restore that cannot finish is reported and
  // can be staged again, rather than tried at every start.
  struct DropMarker {
    std::string path;
    // Runs on each return below, so after replaceBooks has ended. The error_code form keeps a
    // failed removal from throwing out of a destructor.
    ~DropMarker() {
      std::error_code e;
      fs::remove(path, e);
    }
  } drop{markerPath};
  auto marker = parseJson(*bytes);
  if (!marker || !marker->is_object()) {
    out.error = "The restore instructions could not be read.";
    return out;
  }
  out.name = marker->value("name", std::string());
  std::string path = marker->value("path", std::string());
  // The folder may have changed since staging, so the marker is not taken at its word: the path
  // must end in the very name given, and symlink_status does not follow links, so a link in the
  // backup's place is refused.
  if (!validName(out.name) || fs::path(path).filename().string() != out.name ||
      !fs::is_regular_file(fs::symlink_status(path, ec))) {
    out.error = "The backup " + out.name + " is no longer in its folder.";
    return out;
  }
  // Checked a second time because the file may have been altered or damaged since it was staged.
  if (std::string why = backup::problemWithBackup(path); !why.empty()) {
    out.error = "The backup " + out.name + " cannot be restored: " + why + ".";
    return out;
  }
  // Where copies go: the folder of the settings (as the overview shows it).
  std::string dir = dataDir + "/backups";
  // Without a readable state file, or with an empty folder setting, copies go to "backups" in the
  // data folder.
  if (auto state = backup::readFile(dataDir + "/" + backup::kStateFile)) {
    if (auto j = parseJson(*state); j && j->is_object()) {
      BackupSettings s = backup::settingsFrom(j->value("settings", Json::object()));
      if (!s.dir.empty()) dir = s.dir;
    }
  }
  try {
    out.preRestore = backup::replaceBooks(dataDir, path, dir, now);
    // Reached only when replaceBooks returns. If it throws, preRestore stays empty, even when that
    // copy had already been written.
    out.ok = true;
  } catch (const std::exception& e) {
    out.error = std::string("The restore failed: ") + e.what() + ".";
  }
  return out;
}

// Runs after the restore because the activity log lives in the database: rows written earlier
// would have been replaced along with it. A report that cannot be stored goes to stderr and does
// not stop the server.
void Backups::reportRestore(const RestoreOutcome& o) {
  if (!o.attempted) return;
  int64_t now = clock_.now();
  std::lock_guard lock(writeMu_);
  try {
    // The activity row and the notice share one transaction, so neither is stored without the
    // other.
    check(db_.transaction([&](sql::Conn& c) -> Error {
      if (o.ok) {
        std::string text = "The books were restored from " + o.name +
                           ". The books as they were just before are kept as " + o.preRestore + ".";
        check(audit::write(c, {"", "backups.restored", text, "warn", "", "backups", o.name}, now));
        notify::toHolders(c, "backups.view",
                          {"backups:restored", "Restore finished", text, "medium", "backups"}, now);
      } else {
        check(audit::write(
            c, {"", "backups.restore_failed", o.error, "critical", "", "backups", o.name}, now));
        notify::toHolders(c, "backups.view",
                          {"backups:restore-failed", "Restore failed",
                           o.error + " The books were left as they were.", "critical", "backups"},
                          now);
      }
      return {};
    }));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s restore report not stored: %s\n", localLogStamp(nowUnix()).c_str(),
                 e.what());
  }
}

}  // namespace corb::server
