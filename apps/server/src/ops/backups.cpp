#include "ops/backups.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app.h"
#include "corb/fs.h"
#include "corb/ids.h"
#include "corb/strings.h"
#include "corb/timefmt.h"
#include "db/check.h"
#include "db/schema.h"
#include "http/api.h"
#include "ops/audit.h"
#include "ops/notify.h"

namespace fs = std::filesystem;

namespace corb::server {
namespace {

constexpr const char* kPrefix = "corbellane-";
constexpr const char* kStateFile = "backups.json";
constexpr const char* kRestoreFile = "restore.json";
// The settings and the staged restore hold no secret; the data folder itself is private.
constexpr mode_t kStateFileMode = 0644;
// Folders take their permissions from the umask; the data folder is narrowed on its own.
constexpr mode_t kFolderMode = 0777;

// ---- files -----------------------------------------------------------------------------

void syncPath(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes a small file so that it is either the old or the new one after a crash.
void writeFileAtomically(const std::string& path, const std::string& bytes, mode_t mode) {
  files::Failure f = files::writeFileSafely(path, bytes, mode);
  if (!f) return;
  if (f.op == "rename")
    throw std::runtime_error("cannot replace " + path + ": " + files::errnoTextAsIs(f.err));
  throw std::runtime_error("cannot write " + f.path);
}

// ---- SQLite copies -----------------------------------------------------------------------

std::string sqliteError(sqlite3* db, const std::string& what) {
  return what + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
}

// Copies a whole database with the online backup API: one step over a read snapshot of the
// source, so writers carry on (WAL) and the copy is exactly the books at one moment.
void backupInto(sqlite3* dest, sqlite3* src) {
  sqlite3_backup* b = sqlite3_backup_init(dest, "main", src, "main");
  if (!b) throw std::runtime_error(sqliteError(dest, "starting the copy"));
  int rc = SQLITE_OK;
  for (int tries = 0; tries < 200; ++tries) {
    rc = sqlite3_backup_step(b, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) {
    throw std::runtime_error(std::string("copying the books: ") + sqlite3_errstr(rc));
  }
}

std::string firstText(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    out = t ? reinterpret_cast<const char*>(t) : "";
  } else {
    out = std::string("\x01") + sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  return out;
}

struct Handle {
  sqlite3* db = nullptr;
  ~Handle() {
    if (db) sqlite3_close_v2(db);
  }
};

// Runs one statement with up to two bound values; throws on failure.
void run(sqlite3* db, const char* sql, const std::string& a = {},
         const std::string* blob = nullptr) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  if (rc == SQLITE_OK && !a.empty()) rc = sqlite3_bind_text(st, 1, a.c_str(), -1, SQLITE_TRANSIENT);
  if (rc == SQLITE_OK && blob) {
    rc = sqlite3_bind_blob64(st, 2, blob->data(), blob->size(), SQLITE_TRANSIENT);
  }
  if (rc == SQLITE_OK) rc = sqlite3_step(st);
  std::string why = sqlite3_errmsg(db);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(why);
}

// The files of the data folder that live outside the books and belong in a backup: every
// upload (avatars, attachments) and the server key that seals second-factor secrets, named by
// their path in the data folder.
std::vector<std::string> filesToKeep(const std::string& dataDir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (fs::is_regular_file(dataDir + "/server.key", ec)) out.push_back("server.key");
  for (fs::directory_iterator it(dataDir + "/uploads", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_regular_file(ec)) out.push_back("uploads/" + it->path().filename().string());
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    throw std::runtime_error("listing the uploads: " + ec.message());
  }
  return out;
}

// A name stored in a backup's file table, checked before it becomes a path: only the server
// key and plain file names in the uploads folder.
bool keptFileName(const std::string& name) {
  if (name == "server.key") return true;
  if (name.rfind("uploads/", 0) != 0 || name.size() <= 8 || name.size() > 120) return false;
  for (char c : name.substr(8)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return name.find("..") == std::string::npos;
}

// Stores the data folder's other files in the copy, so one backup file holds everything.
void storeFiles(sqlite3* db, const std::string& dataDir) {
  run(db, "CREATE TABLE backup_files(name TEXT PRIMARY KEY, bytes BLOB NOT NULL)");
  run(db, "BEGIN");
  for (const auto& name : filesToKeep(dataDir)) {
    auto bytes = readFile(dataDir + "/" + name);
    if (!bytes) throw std::runtime_error("cannot read " + name);
    run(db, "INSERT INTO backup_files(name, bytes) VALUES(?, ?)", name, &*bytes);
  }
  run(db, "COMMIT");
}

// Writes a copy of `src` to `dest` (a new file): the online backup and the data folder's other
// files, then a rollback-journal file that stands alone, checked and flushed to disk.
void copyDatabase(sqlite3* src, const std::string& dest, const std::string& dataDir) {
  Handle out;
  if (sqlite3_open_v2(dest.c_str(), &out.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    throw std::runtime_error(sqliteError(out.db, "creating " + dest));
  }
  sqlite3_busy_timeout(out.db, 5000);
  backupInto(out.db, src);
  char* err = nullptr;
  if (sqlite3_exec(out.db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, &err) != SQLITE_OK) {
    std::string m = err ? err : "unknown";
    sqlite3_free(err);
    throw std::runtime_error("preparing the copy: " + m);
  }
  storeFiles(out.db, dataDir);
  std::string check = firstText(out.db, "PRAGMA quick_check");
  if (check != "ok") throw std::runtime_error("the copy failed its check: " + check);
  sqlite3_close_v2(out.db);
  out.db = nullptr;
  syncPath(dest);
}

// A backup the server can restore: a sound SQLite file of this server's books, not newer than
// this program.
std::string problemWithBackup(const std::string& path) {
  Handle h;
  if (sqlite3_open_v2(path.c_str(), &h.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return "it cannot be opened";
  }
  std::string check = firstText(h.db, "PRAGMA quick_check");
  if (check != "ok") return "it is damaged";
  std::string version = firstText(h.db, "SELECT version FROM schema_version");
  if (version.empty() || version[0] == '\x01') return "it is not a Corbellane backup";
  int64_t v = std::atoll(version.c_str());
  if (v < 1) return "it is not a Corbellane backup";
  if (v > static_cast<int64_t>(schema::steps().size())) {
    return "it was made by a newer version of the server";
  }
  std::string users = firstText(h.db, "SELECT count(*) FROM users");
  if (users.empty() || users[0] == '\x01') return "it is not a Corbellane backup";
  return "";
}

// ---- names -------------------------------------------------------------------------------

std::string stampOf(int64_t t) {
  std::string u = utcText(t);  // 2025-03-01T09:30:00Z
  return u.substr(0, 4) + u.substr(5, 2) + u.substr(8, 2) + "-" + u.substr(11, 2) +
         u.substr(14, 2) + u.substr(17, 2);
}

bool digits(const std::string& s, size_t from, size_t n) {
  if (from + n > s.size()) return false;
  for (size_t i = from; i < from + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

struct ParsedName {
  int64_t time;
  std::string kind;
  int order;  // 1, or the number after the kind for later backups of the same second
};

// "corbellane-20250301-093000-manual[-2].db" -> time, kind and order within the second.
std::optional<ParsedName> parseName(const std::string& name) {
  const std::string prefix = kPrefix;
  if (name.size() > 80 || name.rfind(prefix, 0) != 0) return std::nullopt;
  size_t p = prefix.size();
  if (!digits(name, p, 8) || name.size() < p + 16 || name[p + 8] != '-' ||
      !digits(name, p + 9, 6) || name[p + 15] != '-') {
    return std::nullopt;
  }
  if (name.size() < 3 || name.compare(name.size() - 3, 3, ".db") != 0) return std::nullopt;
  std::string rest = name.substr(p + 16, name.size() - 3 - (p + 16));
  std::string kind;
  for (const char* k : {"pre-restore", "scheduled", "manual"}) {
    if (rest.rfind(k, 0) == 0) {
      kind = k;
      break;
    }
  }
  if (kind.empty()) return std::nullopt;
  std::string suffix = rest.substr(kind.size());
  int order = 1;
  if (!suffix.empty()) {
    if (suffix[0] != '-' || suffix.size() < 2 || suffix.size() > 4 ||
        !digits(suffix, 1, suffix.size() - 1)) {
      return std::nullopt;
    }
    order = std::atoi(suffix.c_str() + 1);
  }
  std::string d = name.substr(p, 8), t = name.substr(p + 9, 6);
  auto when = parseRfc3339(d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + "T" +
                           t.substr(0, 2) + ":" + t.substr(2, 2) + ":" + t.substr(4, 2) + "Z");
  if (!when) return std::nullopt;
  return ParsedName{*when, kind, order};
}

std::vector<BackupInfo> listFolder(const std::string& dir) {
  std::vector<std::pair<BackupInfo, int>> found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {};
  for (const auto& entry : it) {
    std::error_code fe;
    if (!entry.is_regular_file(fe) || entry.is_symlink(fe)) continue;
    std::string name = entry.path().filename().string();
    auto parsed = parseName(name);
    if (!parsed) continue;
    auto size = entry.file_size(fe);
    if (fe) continue;
    found.push_back(
        {{name, parsed->time, parsed->kind, static_cast<int64_t>(size)}, parsed->order});
  }
  // Newest first; within one second, the later copy first.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first.createdAt != b.first.createdAt) return a.first.createdAt > b.first.createdAt;
    if (a.second != b.second) return a.second > b.second;
    return a.first.name > b.first.name;
  });
  std::vector<BackupInfo> out;
  for (auto& f : found) out.push_back(std::move(f.first));
  return out;
}

// A name that is free in the folder, for a backup taken at `now`.
std::string freeName(const std::string& dir, int64_t now, const std::string& kind) {
  std::string base = std::string(kPrefix) + stampOf(now) + "-" + kind;
  for (int n = 1; n < 1000; ++n) {
    std::string name = base + (n == 1 ? "" : "-" + std::to_string(n)) + ".db";
    std::error_code ec;
    if (!fs::exists(dir + "/" + name, ec) && !fs::exists(dir + "/." + name + ".partial", ec)) {
      return name;
    }
  }
  throw std::runtime_error("too many backups in the same second");
}

// Copies an open database into `dir` as a backup of `kind`; returns its name.
// Puts the files of a restored backup back: the uploads folder is replaced as a whole (the
// pre-restore copy holds the one it replaces), the server key only when the backup has one.
void restoreFiles(sqlite3* db, const std::string& dataDir) {
  std::string fresh = dataDir + "/.uploads-restored";
  std::string old = dataDir + "/.uploads-replaced";
  std::error_code ec;
  fs::remove_all(fresh, ec);
  fs::remove_all(old, ec);
  if (files::Failure f = files::makeFolders(fresh, kFolderMode))
    throw std::runtime_error("cannot create " + fresh + ": " + files::errnoTextAsIs(f.err));
  std::optional<std::string> key;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name, bytes FROM backup_files", -1, &st, nullptr) !=
      SQLITE_OK) {
    throw std::runtime_error(sqliteError(db, "reading the backup's files"));
  }
  struct Finalize {
    sqlite3_stmt* st;
    ~Finalize() { sqlite3_finalize(st); }
  } finalize{st};
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const unsigned char* n = sqlite3_column_text(st, 0);
    std::string name = n ? reinterpret_cast<const char*>(n) : "";
    const void* data = sqlite3_column_blob(st, 1);
    std::string bytes(static_cast<const char*>(data),
                      data ? static_cast<size_t>(sqlite3_column_bytes(st, 1)) : 0);
    if (!keptFileName(name)) throw std::runtime_error("the backup holds a strange file: " + name);
    if (name == "server.key") {
      key = std::move(bytes);
      continue;
    }
    std::string path = fresh + "/" + name.substr(8);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  if (rc != SQLITE_DONE) throw std::runtime_error(sqliteError(db, "reading the backup's files"));
  std::string uploads = dataDir + "/uploads";
  if (fs::exists(uploads, ec)) {
    fs::rename(uploads, old, ec);
    if (ec) throw std::runtime_error("cannot move the uploads aside: " + ec.message());
  }
  fs::rename(fresh, uploads, ec);
  if (ec) throw std::runtime_error("cannot put the restored uploads in place: " + ec.message());
  fs::remove_all(old, ec);
  if (key) {
    writeFileAtomically(dataDir + "/server.key", *key, 0600);
  }
  syncPath(dataDir);
}

std::string writeBackup(sqlite3* src, const std::string& dataDir, const std::string& dir,
                        int64_t now, const std::string& kind) {
  if (files::Failure f = files::makeFolders(dir, kFolderMode))
    throw std::runtime_error("cannot create the folder " + dir + ": " +
                             files::errnoTextAsIs(f.err));
  std::error_code ec;
  std::string name = freeName(dir, now, kind);
  // Written under a hidden name and renamed when complete: a half-written copy is never listed.
  std::string partial = dir + "/." + name + ".partial";
  try {
    copyDatabase(src, partial, dataDir);
  } catch (...) {
    fs::remove(partial, ec);
    throw;
  }
  fs::rename(partial, dir + "/" + name, ec);
  if (ec) {
    fs::remove(partial, ec);
    throw std::runtime_error("cannot name the backup: " + ec.message());
  }
  syncPath(dir);
  return name;
}

Json stateJson(const BackupSettings& s) {
  return {{"enabled", s.enabled}, {"dir", s.dir}, {"every_hours", s.everyHours}, {"keep", s.keep}};
}

BackupSettings settingsFrom(const Json& j) {
  BackupSettings s;
  if (!j.is_object()) return s;
  if (j.contains("enabled") && j["enabled"].is_boolean()) s.enabled = j["enabled"];
  if (j.contains("dir") && j["dir"].is_string()) s.dir = j["dir"];
  if (auto v = optInt(j, "every_hours"); v && *v >= 1 && *v <= 8760) s.everyHours = *v;
  if (auto v = optInt(j, "keep"); v && *v >= 1 && *v <= 365) s.keep = *v;
  return s;
}

std::string timeOrEmpty(int64_t t) {
  return t > 0 ? utcText(t) : std::string();
}

}  // namespace

Json BackupInfo::json() const {
  return {{"name", name}, {"created_at", utcText(createdAt)}, {"kind", kind}, {"size", size}};
}

bool Backups::validName(const std::string& name) {
  return parseName(name).has_value();
}

Backups::Backups(App& app) : app_(app), dataDir_(app.settings.dataDir) {
  std::lock_guard lock(mu_);
  State s = load();
  bool changed = false;
  if (s.since == 0) {
    s.since = app_.clock.now();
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
  State s;
  auto bytes = readFile(dataDir_ + "/" + kStateFile);
  if (!bytes) return s;
  auto j = parseJson(*bytes);
  if (!j || !j->is_object()) return s;
  s.settings = settingsFrom(j->value("settings", Json::object()));
  s.lastStatus = j->value("last_status", std::string("never"));
  s.lastAttemptAt = j->value("last_attempt_at", int64_t(0));
  s.lastError = j->value("last_error", std::string());
  s.since = j->value("since", int64_t(0));
  return s;
}

void Backups::save(const State& s) const {
  Json j = {{"settings", stateJson(s.settings)},
            {"last_status", s.lastStatus},
            {"last_attempt_at", s.lastAttemptAt},
            {"last_error", s.lastError},
            {"since", s.since}};
  writeFileAtomically(dataDir_ + "/" + kStateFile, j.dump(2) + "\n", kStateFileMode);
}

std::string Backups::defaultDir() const {
  return fs::absolute(dataDir_ + "/backups").lexically_normal().string();
}

std::string Backups::databaseFile() const {
  return fs::absolute(dataDir_ + "/books.db").lexically_normal().string();
}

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

bool Backups::restoreStaged() const {
  std::error_code ec;
  return fs::exists(dataDir_ + "/" + kRestoreFile, ec);
}

// ---- overview and settings -----------------------------------------------------------------

Json Backups::overview() {
  State s;
  {
    std::lock_guard lock(mu_);
    s = load();
  }
  std::string db = databaseFile();
  std::error_code ec;
  bool supported = fs::is_regular_file(db, ec);
  Json backups = Json::array();
  for (const auto& b : listFolder(folderOf(s))) backups.push_back(b.json());
  Json settings = stateJson(s.settings);
  settings["last_status"] = s.lastStatus;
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
  if (auto staged = readFile(dataDir_ + "/" + kRestoreFile)) {
    if (auto j = parseJson(*staged); j && j->is_object()) {
      out["restore"] = {{"name", j->value("name", std::string())},
                        {"pre_restore", j->value("pre_restore", std::string())},
                        {"staged_at", timeOrEmpty(j->value("staged_at", int64_t(0)))}};
    }
  }
  return out;
}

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
  if (const Json* m = member(body, "dir")) {
    std::string dir = m->is_string() ? trimSpace(m->get<std::string>()) : "";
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
  int64_t now = app_.clock.now();
  std::string name;
  Error err = app_.db->withConn([&](sql::Conn& c) -> Error {
    name = writeBackup(c.handle(), dataDir_, dir, now, kind);
    return {};
  });
  check(err);
  std::error_code ec;
  auto size = fs::file_size(dir + "/" + name, ec);
  return {name, now, kind, static_cast<int64_t>(ec ? 0 : size)};
}

std::vector<BackupInfo> Backups::list() {
  return listFolder(folder());
}

std::optional<std::string> Backups::pathOf(const std::string& name) {
  if (!validName(name)) return std::nullopt;
  std::string path = folder() + "/" + name;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  return path;
}

void Backups::remove(const std::string& name) {
  auto path = pathOf(name);
  if (!path) notFound("There is no backup of that name.");
  std::lock_guard lock(mu_);
  if (auto staged = readFile(dataDir_ + "/" + kRestoreFile)) {
    auto j = parseJson(*staged);
    if (j && j->is_object() && j->value("path", std::string()) == *path) {
      conflict("RESTORE_STAGED",
               "This backup is waiting to be restored. Cancel the restore first.");
    }
  }
  std::error_code ec;
  fs::remove(*path, ec);
  if (ec) throw std::runtime_error("cannot delete " + *path + ": " + ec.message());
}

void Backups::applyRetention(int64_t keep) {
  std::string dir = folder();
  int64_t kept = 0;
  for (const auto& b : listFolder(dir)) {
    if (b.kind != "scheduled") continue;  // manual and pre-restore copies are never deleted
    if (++kept <= keep) continue;
    std::error_code ec;
    fs::remove(dir + "/" + b.name, ec);
    if (ec) {
      std::fprintf(stderr, "%s cannot delete old backup %s: %s\n", localLogStamp(nowUnix()).c_str(),
                   b.name.c_str(), ec.message().c_str());
    }
  }
}

// ---- restore -------------------------------------------------------------------------------

Json Backups::stageRestore(const std::string& name, const std::string& userId) {
  if (restoreStaged()) {
    conflict("RESTORE_STAGED",
             "A restore is already waiting for the next start. Cancel it before choosing another.");
  }
  auto path = pathOf(name);
  if (!path) notFound("There is no backup of that name.");
  if (std::string why = problemWithBackup(*path); !why.empty()) {
    unprocessable("BACKUP_UNUSABLE", "This backup cannot be restored: " + why + ".");
  }
  BackupInfo pre = take("pre-restore");
  std::lock_guard lock(mu_);
  if (restoreStaged()) {
    conflict("RESTORE_STAGED",
             "A restore is already waiting for the next start. Cancel it before choosing another.");
  }
  int64_t now = app_.clock.now();
  Json marker = {{"name", name},
                 {"path", *path},
                 {"pre_restore", pre.name},
                 {"staged_at", now},
                 {"staged_by", userId}};
  writeFileAtomically(dataDir_ + "/" + kRestoreFile, marker.dump(2) + "\n", kStateFileMode);
  auto parsed = parseName(name);
  return {{"restore_staged", true},
          {"name", name},
          {"backup_created_at", utcText(parsed->time)},
          {"pre_restore", pre.name}};
}

bool Backups::cancelRestore() {
  std::lock_guard lock(mu_);
  std::error_code ec;
  return fs::remove(dataDir_ + "/" + kRestoreFile, ec);
}

RestoreOutcome Backups::applyStagedRestore(const std::string& dataDir, int64_t now) {
  RestoreOutcome out;
  std::string markerPath = dataDir + "/" + kRestoreFile;
  auto bytes = readFile(markerPath);
  if (!bytes) return out;
  out.attempted = true;
  std::error_code ec;
  // The marker is used once, whatever happens: a restore that cannot finish is reported and
  // can be staged again, rather than tried at every start.
  struct DropMarker {
    std::string path;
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
  if (!validName(out.name) || fs::path(path).filename().string() != out.name ||
      !fs::is_regular_file(fs::symlink_status(path, ec))) {
    out.error = "The backup " + out.name + " is no longer in its folder.";
    return out;
  }
  if (std::string why = problemWithBackup(path); !why.empty()) {
    out.error = "The backup " + out.name + " cannot be restored: " + why + ".";
    return out;
  }
  // Where copies go: the folder of the settings (as the overview shows it).
  std::string dir = dataDir + "/backups";
  if (auto state = readFile(dataDir + "/" + kStateFile)) {
    if (auto j = parseJson(*state); j && j->is_object()) {
      BackupSettings s = settingsFrom(j->value("settings", Json::object()));
      if (!s.dir.empty()) dir = s.dir;
    }
  }
  try {
    Handle live, src;
    std::string books = dataDir + "/books.db";
    if (sqlite3_open_v2(books.c_str(), &live.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqliteError(live.db, "opening the books"));
    }
    sqlite3_busy_timeout(live.db, 5000);
    // Everything entered since the restore was staged is kept in this copy.
    out.preRestore = writeBackup(live.db, dataDir, dir, now, "pre-restore");
    // Out of WAL mode, so the copy may bring its own page size; the books return to WAL when
    // the server opens them.
    char* err = nullptr;
    if (sqlite3_exec(live.db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, &err) != SQLITE_OK) {
      std::string m = err ? err : "unknown";
      sqlite3_free(err);
      throw std::runtime_error("preparing the books: " + m);
    }
    if (sqlite3_open_v2(path.c_str(), &src.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqliteError(src.db, "opening the backup"));
    }
    // One write transaction on the books: it lands whole or not at all.
    backupInto(live.db, src.db);
    std::string check = firstText(live.db, "PRAGMA quick_check");
    if (check != "ok") throw std::runtime_error("the restored books failed their check: " + check);
    // The files kept beside the books came along in the copy; they go back to their folder and
    // the table leaves the books.
    if (firstText(live.db, "SELECT count(*) FROM backup_files")[0] != '\x01') {
      restoreFiles(live.db, dataDir);
      run(live.db, "DROP TABLE backup_files");
    }
    out.ok = true;
  } catch (const std::exception& e) {
    out.error = std::string("The restore failed: ") + e.what() + ".";
  }
  return out;
}

void Backups::reportRestore(const RestoreOutcome& o) {
  if (!o.attempted) return;
  int64_t now = app_.clock.now();
  std::lock_guard lock(app_.writeMu);
  try {
    check(app_.db->transaction([&](sql::Conn& c) -> Error {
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

// ---- schedule ------------------------------------------------------------------------------

int64_t Backups::nextDueLocked(const State& s) {
  if (!s.settings.enabled) return 0;
  int64_t every = s.settings.everyHours * 3600;
  int64_t base = s.since;
  for (const auto& b : listFolder(folderOf(s))) {
    if (b.kind == "scheduled") {
      base = std::max(base, b.createdAt);
      break;  // newest first
    }
  }
  int64_t due = base + every;
  // After a failure the next try waits an hour (or the period, when shorter), not a whole day.
  if (s.lastStatus == "failed")
    due = std::max(due, s.lastAttemptAt + std::min<int64_t>(every, 3600));
  return due;
}

int64_t Backups::nextDueAt() {
  std::lock_guard lock(mu_);
  return nextDueLocked(load());
}

std::string Backups::scheduleText() {
  BackupSettings s = settings();
  if (!s.enabled) return "off";
  return "every " + std::to_string(s.everyHours) + "h";
}

void Backups::logActivity(const audit::Entry& e) {
  std::lock_guard lock(app_.writeMu);
  Error err = app_.db->withConn([&](sql::Conn& c) { return audit::write(c, e, app_.clock.now()); });
  if (err) {
    std::fprintf(stderr, "%s activity not stored: %s\n", localLogStamp(nowUnix()).c_str(),
                 err.message().c_str());
  }
}

void Backups::finishScheduled(bool ok, const std::string& error) {
  std::lock_guard lock(mu_);
  State s = load();
  s.lastStatus = ok ? "ok" : "failed";
  s.lastError = ok ? "" : error;
  save(s);
  scheduledRunning_ = false;
}

std::optional<std::future<void>> Backups::startScheduledIfDue() {
  int64_t keep = 0;
  {
    std::lock_guard lock(mu_);
    if (scheduledRunning_) return std::nullopt;
    State s = load();
    int64_t due = nextDueLocked(s);
    if (due == 0 || app_.clock.now() < due) return std::nullopt;
    scheduledRunning_ = true;
    s.lastStatus = "running";
    s.lastAttemptAt = app_.clock.now();
    save(s);
    keep = s.settings.keep;
  }
  JobQueue::Options opts;
  opts.attempts = 2;
  opts.retryDelay = std::chrono::seconds(app_.settings.backupRetrySeconds);
  opts.onFailure = [this](const std::string& error) {
    finishScheduled(false, error);
    std::string text = "The scheduled backup could not be written: " + error;
    logActivity({"", "backups.failed", text, "critical", "", "backups", ""});
    notify::sendToHolders(
        app_, "backups.view",
        {"backups:scheduled-failed", "Scheduled backup failed", text, "high", "backups"});
  };
  return app_.jobs.submit(
      "backup",
      [this, keep] {
        {
          std::lock_guard lock(mu_);
          State s = load();
          s.lastAttemptAt = app_.clock.now();
          save(s);
        }
        BackupInfo b = take("scheduled");
        applyRetention(keep);
        finishScheduled(true, "");
        logActivity({"", "backups.scheduled", "Scheduled backup saved as " + b.name, "info", "",
                     "backups", b.name});
      },
      opts);
}

}  // namespace corb::server
