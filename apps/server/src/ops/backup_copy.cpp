#include "ops/backup_copy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "corb/fs.h"
#include "db/schema.h"
#include "ops/backup_names.h"

namespace fs = std::filesystem;

namespace corb::server::backup {
namespace {

// Folders take their permissions from the umask; the data folder is narrowed on its own.
constexpr mode_t kFolderMode = 0777;

void syncPath(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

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

}  // namespace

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

std::string replaceBooks(const std::string& dataDir, const std::string& path,
                         const std::string& copiesDir, int64_t now) {
  std::string preRestore;
  Handle live, src;
  std::string books = dataDir + "/books.db";
  if (sqlite3_open_v2(books.c_str(), &live.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqliteError(live.db, "opening the books"));
  }
  sqlite3_busy_timeout(live.db, 5000);
  // Everything entered since the restore was staged is kept in this copy.
  preRestore = writeBackup(live.db, dataDir, copiesDir, now, "pre-restore");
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
  return preRestore;
}

}  // namespace corb::server::backup
