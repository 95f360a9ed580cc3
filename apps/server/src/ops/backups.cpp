/*
 * Manages the folder of database copies and the settings that steer it. The state is read from
 * disk anew for each call instead of being cached; load(), save() and folderOf() take no lock, so
 * their callers hold mu_ around the file access. folder() and settings() lock mu_ themselves and
 * must not be called with it held. take() holds runMu_ for the whole copy but mu_ only while it
 * looks up the folder, so settings stay readable during a long copy. Names given by callers become
 * paths through pathOf() alone.
 */
#include "ops/backups.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "corb/ids.h"
#include "corb/strings.h"
#include "corb/timefmt.h"
#include "db/check.h"
#include "http/api.h"
#include "ops/backup_copy.h"
#include "values.h"

namespace fs = std::filesystem;

namespace corb::server {
namespace {

// Zero or less stands for a time that was not recorded and gives an empty string.
std::string timeOrEmpty(int64_t t) {
  return t > 0 ? utcText(t) : std::string();
}

}  // namespace

// A name is valid exactly when parseName() can take it apart, so check and parser cannot disagree.
bool Backups::validName(const std::string& name) {
  return backup::parseName(name).has_value();
}

Backups::Backups(Parts parts)
    : db_(parts.db),
      writeMu_(parts.writeMu),
      clock_(parts.clock),
      jobs_(parts.jobs),
      notifier_(parts.notifier),
      dataDir_(std::move(parts.dataDir)),
      retrySeconds_(parts.retrySeconds) {
  std::lock_guard lock(mu_);
  State s = load();
  bool changed = false;
  // Set once and then kept: if each start renewed it, frequent restarts would keep pushing the
  // first scheduled backup away.
  if (s.since == 0) {
    s.since = clock_.now();
    changed = true;
  }
  if (s.lastStatus == "running") {
    // The server stopped while a scheduled backup was being written.
    s.lastStatus = "failed";
    s.lastError = "The server stopped before the backup was finished.";
    changed = true;
  }
  if (changed) save(s);
}

// ---- state -------------------------------------------------------------------------------

Backups::State Backups::load() const {
  return backup::loadState(dataDir_);
}

void Backups::save(const State& s) const {
  backup::saveState(dataDir_, s);
}

// Made absolute without touching the disk, so the folder need not exist yet.
std::string Backups::defaultDir() const {
  return fs::absolute(dataDir_ + "/backups").lexically_normal().string();
}

std::string Backups::databaseFile() const {
  return fs::absolute(dataDir_ + "/books.db").lexically_normal().string();
}

// Takes the loaded state instead of reading it, so it can be used while mu_ is held.
std::string Backups::folderOf(const State& s) const {
  return s.settings.dir.empty() ? defaultDir() : s.settings.dir;
}

std::string Backups::folder() {
  std::lock_guard lock(mu_);
  return folderOf(load());
}

BackupSettings Backups::settings() {
  std::lock_guard lock(mu_);
  return load().settings;
}

// ---- overview and settings -----------------------------------------------------------------

Json Backups::overview() {
  State s;
  {
    // Held only while the state is read; listing the folder does not hold up other calls.
    std::lock_guard lock(mu_);
    s = load();
  }
  std::string db = databaseFile();
  std::error_code ec;
  bool supported = fs::is_regular_file(db, ec);
  Json backups = Json::array();
  for (const auto& b : backup::listFolder(folderOf(s))) backups.push_back(b.json());
  Json settings = backup::settingsJson(s.settings);
  settings["last_status"] = s.lastStatus;
  // No attempt yet is reported as null, not as a date in 1970.
  settings["last_attempt_at"] = s.lastAttemptAt > 0 ? Json(utcText(s.lastAttemptAt)) : Json();
  settings["last_error"] = s.lastError;
  Json out = Json::object();
  out["supported"] = supported;
  out["reason"] = supported ? "" : "The books are not kept in a database file.";
  out["dir"] = defaultDir();
  out["database_file"] = db;
  out["restore_staged"] = restoreStaged();
  out["settings"] = settings;
  out["backups"] = backups;
  int64_t next = nextDueAt();
  out["next_backup_at"] = next > 0 ? Json(utcText(next)) : Json();
  // The "restore" entry appears only when the marker can be read and holds a JSON object.
  if (auto staged = backup::readFile(dataDir_ + "/" + backup::kRestoreFile)) {
    if (auto j = parseJson(*staged); j && j->is_object()) {
      out["restore"] = {{"name", j->value("name", std::string())},
                        {"pre_restore", j->value("pre_restore", std::string())},
                        {"staged_at", timeOrEmpty(j->value("staged_at", int64_t(0)))}};
    }
  }
  return out;
}

// Changes a copy and collects the problems of all fields, so one answer names them all and nothing
// is stored unless every field passes. An absent field keeps its stored value. The lock spans load
// and save, so two calls cannot overwrite each other's changes.
void Backups::saveSettings(const Json& body) {
  FieldErrors errs;
  std::lock_guard lock(mu_);
  State s = load();
  BackupSettings next = s.settings;
  if (const Json* m = member(body, "enabled"); m && !m->is_null()) {
    if (!m->is_boolean()) {
      errs.add("enabled", "Choose on or off.");
    } else {
      next.enabled = m->get<bool>();
    }
  }
  if (const Json* m = member(body, "every_hours"); m && !m->is_null()) {
    auto v = optInt(body, "every_hours");
    if (!v || *v < 1 || *v > 8760) {
      errs.add("every_hours", "Choose a schedule of 1 to 8760 hours.");
    } else {
      next.everyHours = *v;
    }
  }
  if (const Json* m = member(body, "keep"); m && !m->is_null()) {
    auto v = optInt(body, "keep");
    if (!v || *v < 1 || *v > 365) {
      errs.add("keep", "Keep between 1 and 365 backups.");
    } else {
      next.keep = *v;
    }
  }
  // Unlike the other fields, null is an answer here: it selects the default folder, as "" does.
  if (const Json* m = member(body, "dir")) {
    std::string dir = m->is_string() ? trimSpace(m->get<std::string>()) : "";
    // This test must come before the empty one: a number leaves dir empty and would otherwise
    // reset the folder.
    if (!m->is_string() && !m->is_null()) {
      errs.add("dir", "Enter a folder path.");
    } else if (dir.empty()) {
      next.dir = "";
    } else if (dir.size() > 1024 || dir.find('\0') != std::string::npos) {
      errs.add("dir", "This folder path is too long.");
    } else if (!fs::path(dir).is_absolute()) {
      errs.add("dir", "Enter a full folder path (starting with /), not a relative one.");
    } else {
      std::error_code ec;
      // Normalizing keeps a trailing slash, so it is cut: "/mnt/a/../usb/" becomes "/mnt/usb". The
      // size check leaves the root "/" whole.
      std::string clean = fs::path(dir).lexically_normal().string();
      while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
      fs::create_directories(clean, ec);
      if (ec) {
        errs.add("dir", "This folder cannot be created: " + ec.message() + ".");
      } else if (!fs::is_directory(clean, ec)) {
        errs.add("dir", "This path is a file, not a folder.");
      } else {
        // Writable means a file can be created there; permission bits alone can mislead.
        std::string probe = clean + "/.corbellane-write-test-" + ids::New();
        std::ofstream out(probe);
        out << "ok";
        // Closed before the check, because a failed write may show only when the buffer is
        // flushed.
        out.close();
        bool writable = static_cast<bool>(out) && fs::exists(probe, ec);
        fs::remove(probe, ec);
        if (!writable) {
          errs.add("dir", "Corbellane cannot write to this folder.");
        } else {
          next.dir = clean;
        }
      }
    }
  }
  errs.throwIfAny();
  s.settings = next;
  save(s);
}

// ---- backups -------------------------------------------------------------------------------

BackupInfo Backups::take(const std::string& kind) {
  std::lock_guard run(runMu_);
  std::string dir = folder();
  // One timestamp goes to the copy and into the result, so both agree however long the writing
  // takes.
  int64_t now = clock_.now();
  std::string name;
  Error err = db_.withConn([&](sql::Conn& c) -> Error {
    name = backup::writeBackup(c.handle(), dataDir_, dir, now, kind);
    return {};
  });
  check(err);
  std::error_code ec;
  auto size = fs::file_size(dir + "/" + name, ec);
  // A size that cannot be read is reported as 0; the copy itself has already succeeded.
  return {name, now, kind, static_cast<int64_t>(ec ? 0 : size)};
}

std::vector<BackupInfo> Backups::list() {
  return backup::listFolder(folder());
}

std::optional<std::string> Backups::pathOf(const std::string& name) {
  if (!validName(name)) return std::nullopt;
  std::string path = folder() + "/" + name;
  std::error_code ec;
  // symlink_status() does not follow links, so a link with a valid backup name is not taken for a
  // backup.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  return path;
}

void Backups::remove(const std::string& name) {
  // Must run before mu_ is locked, because pathOf() locks it through folder().
  auto path = pathOf(name);
  if (!path) notFound("There is no backup of that name.");
  std::lock_guard lock(mu_);
  if (auto staged = backup::readFile(dataDir_ + "/" + backup::kRestoreFile)) {
    auto j = parseJson(*staged);
    // Compared by full path, so a backup of the same name in another folder can still be deleted.
    if (j && j->is_object() && j->value("path", std::string()) == *path) {
      conflict("RESTORE_STAGED",
               "This backup is waiting to be restored. Cancel the restore first.");
    }
  }
  std::error_code ec;
  fs::remove(*path, ec);
  // A file that vanished in the meantime sets no error and counts as deleted.
  if (ec) throw std::runtime_error("cannot delete " + *path + ": " + ec.message());
}

}  // namespace corb::server
