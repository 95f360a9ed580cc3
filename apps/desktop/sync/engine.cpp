// Opening the store, the engine's settings, the count of sync runs and the record save rule.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "corb/fs.h"
#include "corb/ids.h"
#include "corb/timefmt.h"
#include "state.h"

namespace corb::sync {
namespace {

// The books are private: the store file is created readable and writable by its owner only,
// and SQLite gives its journal the permissions of the store file. A store left by an older
// version with wider permissions is narrowed. The folder keeps its own permissions.
Error makePrivateFile(const std::string& path) {
  if (path.empty() || path == ":memory:") return {};
  auto failed = [&](const char* step) {
    int err = errno;
    return Error(std::string(step) + " " + path + ": " + files::errnoText(err));
  };
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return ::close(fd) == 0 ? Error() : failed("close");
  if (errno != EEXIST) return failed("open");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failed("stat");
  if ((st.st_mode & 0077) == 0) return {};
  if (::chmod(path.c_str(), st.st_mode & 0700) != 0) return failed("chmod");
  return {};
}

std::string parentDir(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Result<std::shared_ptr<Engine>> Engine::Open(const std::string& path, const std::string& apiURL,
                                             TokenSource getToken, TokenRenewer renew) {
  // Folders the program makes are readable by others (0755); the store file itself is not.
  std::string dir = parentDir(path);
  if (!dir.empty()) {
    if (files::Failure f = files::makeFolders(dir, 0755))
      return f.error().wrap("creating data dir: ");
  }

  if (Error err = makePrivateFile(path)) return err.wrap("opening local db: ");
  auto opened = sql::Db::open(path);
  if (!opened.ok()) return opened.err.wrap("opening local db: ");
  if (Error err = migrate(*opened.value)) return err.wrap("migrating local db: ");

  auto state = std::make_unique<State>();
  state->db = opened.value;
  state->apiURL = apiURL;
  state->getToken = std::move(getToken);
  state->renew = std::move(renew);
  state->http = std::make_unique<http::Client>(http::ClientOptions{
      .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kHttpTimeout)});

  state->deviceID = getSetting(*state, "device_id");
  if (state->deviceID.empty()) {
    state->deviceID = ids::New();
    // When this save fails the identifier still serves this run; the next open makes another.
    (void)setSetting(*state, "device_id", state->deviceID);
  }
  loadPulledModels(*state);
  return std::shared_ptr<Engine>(new Engine(std::move(state)));
}

Engine::Engine(std::unique_ptr<State> state) : s_(std::move(state)) {}

Engine::~Engine() {
  StopAutoSync();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(s_->autoMu);
    workers.swap(s_->workers);
  }
  for (auto& t : workers) t.join();
}

std::string Engine::DeviceID() const {
  return s_->deviceID;
}

std::string getSetting(State& s, const std::string& key) {
  auto value = s.db->queryText("SELECT value FROM sync_settings WHERE key = ?", {key});
  return value.ok() ? value.value : std::string();
}

Error setSetting(State& s, const std::string& key, const std::string& value) {
  return s.db->exec(
      "INSERT INTO sync_settings (key, value) VALUES (?, ?) "
      "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
      {key, value});
}

void setSyncing(State& s, bool on) {
  std::lock_guard lock(s.autoMu);
  if (on) {
    ++s.syncingN;
  } else if (s.syncingN > 0) {
    --s.syncingN;
  }
}

Error saveRecord(sql::Conn& c, const std::string& model, const std::string& id,
                 std::string_view data, int64_t version, int64_t updatedAt, bool deleted) {
  return c.exec(
      "INSERT INTO sync_records (model, id, data, version, updated_at, deleted) "
      "VALUES (?1, ?2, ?3, ?4, CASE WHEN ?5 = 0 THEN ?6 ELSE ?5 END, ?7) "
      "ON CONFLICT (model, id) DO UPDATE SET data = excluded.data, version = excluded.version, "
      "updated_at = ?6, deleted = excluded.deleted",
      {model, id, sql::Blob{data}, version, updatedAt, nowUnix(), deleted});
}

}  // namespace corb::sync
