#include "app.h"

#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "auth/crypto.h"
#include "auth/sessions.h"
#include "auth/users.h"
#include "corb/timefmt.h"
#include "db/schema.h"
#include "routes/register.h"

namespace corb::server {

// ---- Scheduler -------------------------------------------------------------------------

void Scheduler::add(Task task) {
  std::lock_guard lock(mu_);
  task.nextAt = nowUnix() + task.everySeconds;
  tasks_.push_back(std::move(task));
  cv_.notify_all();
}

std::vector<Scheduler::Task> Scheduler::tasks() const {
  std::lock_guard lock(mu_);
  return tasks_;
}

void Scheduler::start() {
  std::lock_guard lock(mu_);
  if (running_) return;
  stop_ = false;
  running_ = true;
  thread_ = std::thread([this] { loop(); });
}

void Scheduler::stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  running_ = false;
}

void Scheduler::loop() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    int64_t now = nowUnix();
    for (auto& t : tasks_) {
      if (t.nextAt > now) continue;
      t.nextAt = now + t.everySeconds;
      auto fn = t.run;
      lock.unlock();
      try {
        fn();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s task %s failed: %s\n", localLogStamp(nowUnix()).c_str(),
                     t.name.c_str(), e.what());
      }
      lock.lock();
      if (stop_) return;
    }
    cv_.wait_for(lock, std::chrono::seconds(5));
  }
}

// ---- App -------------------------------------------------------------------------------

Result<std::unique_ptr<App>> App::create(Settings settings) {
  std::unique_ptr<App> app(new App());
  app->settings = std::move(settings);
  app->startedAt = nowUnix();
  std::error_code ec;
  std::filesystem::create_directories(app->settings.dataDir, ec);
  if (ec) return fail("creating data dir: " + ec.message());
  std::filesystem::create_directories(app->uploadsDir(), ec);
  if (ec) return fail("creating uploads dir: " + ec.message());
  ::chmod(app->settings.dataDir.c_str(), 0700);

  auto key = crypto::loadOrCreateKey(app->settings.dataDir + "/server.key");
  if (!key.ok()) return key.err;
  app->serverKey = key.value;

  sql::Options opts;
  // Readers never wait for each other in WAL mode; writers queue on writeMu.
  opts.maxConnections = std::max(4, std::min(app->settings.threads + 2, 16));
  opts.onConnect = {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                    "PRAGMA foreign_keys=ON", "PRAGMA temp_store=MEMORY"};
  auto db = sql::Db::open(app->settings.dataDir + "/books.db", opts);
  if (!db.ok()) return db.err.wrap("opening database: ");
  app->db = db.value;
  if (Error e = schema::migrate(*app->db)) return e.wrap("migrating database: ");
  Error rolesErr = app->db->transaction([](sql::Conn& c) -> Error {
    users::ensureBuiltInRoles(c);
    return {};
  });
  if (rolesErr) return rolesErr.wrap("creating roles: ");

  registerRoutes(*app);

  App* raw = app.get();
  app->scheduler.add({"expired-token-cleanup", "maintenance", "every 1h", 3600,
                      [raw] { sessions::cleanupExpired(*raw->db); }});
  app->scheduler.add({"database-checkpoint", "maintenance", "every 6h", 6 * 3600,
                      [raw] { raw->db->exec("PRAGMA wal_checkpoint(TRUNCATE)"); }});
  return app;
}

App::~App() {
  stop();
  scheduler.stop();
}

std::string App::uploadsDir() const {
  return settings.dataDir + "/uploads";
}

std::string App::publicBase(const std::string& hostHeader) const {
  if (!settings.publicUrl.empty()) {
    std::string p = settings.publicUrl;
    while (!p.empty() && p.back() == '/') p.pop_back();
    return p;
  }
  // The address the caller used, when it is a plain host[:port]; else the listening address.
  bool plain = !hostHeader.empty() && hostHeader.size() < 256;
  for (char c : hostHeader) {
    bool okc = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    plain = plain && okc;
  }
  if (plain) return "http://" + hostHeader;
  return "http://" + settings.host + ":" + std::to_string(port_);
}

Result<int> App::bind() {
  http_ = std::make_unique<httplib::Server>();
  int threads = settings.threads;
  http_->new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
  // Pushed records may still hold files inline (data addresses) until they are uploaded, so a
  // push batch can be large; uploads have their own, lower limit.
  http_->set_payload_max_length(
      std::max(size_t(settings.maxUploadBytes) + (size_t(1) << 20), size_t(64) << 20));
  http_->set_keep_alive_max_count(1000);
  http_->set_keep_alive_timeout(3);
  // Small answers must not wait for delayed acknowledgements.
  http_->set_tcp_nodelay(true);
  http_->set_read_timeout(30);
  http_->set_write_timeout(30);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    dispatch(*this, req, res);
  };
  http_->Get(".*", handler);
  http_->Post(".*", handler);
  http_->Put(".*", handler);
  http_->Patch(".*", handler);
  http_->Delete(".*", handler);
  http_->Options(".*", handler);
  if (settings.port == 0) {
    int p = http_->bind_to_any_port(settings.host);
    if (p < 0) return fail("cannot listen on " + settings.host);
    port_ = p;
  } else {
    if (!http_->bind_to_port(settings.host, settings.port)) {
      return fail("cannot listen on " + settings.host + ":" + std::to_string(settings.port) + ": " +
                  std::strerror(errno));
    }
    port_ = settings.port;
  }
  return port_;
}

void App::serve() {
  scheduler.start();
  if (http_) http_->listen_after_bind();
}

void App::stop() {
  if (http_) http_->stop();
}

}  // namespace corb::server
