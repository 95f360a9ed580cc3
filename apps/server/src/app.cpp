#include "app.h"

#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "auth/crypto.h"
#include "auth/sessions.h"
#include "auth/users.h"
#include "books/recurring.h"
#include "corb/fs.h"
#include "corb/strings.h"
#include "corb/timefmt.h"
#include "db/check.h"
#include "db/schema.h"
#include "routes/register.h"

namespace corb::server {

// ---- Scheduler -------------------------------------------------------------------------

void Scheduler::add(Task task) {
  std::lock_guard lock(mu_);
  task.nextAt = nowUnix() + (task.runAtStart ? 0 : task.everySeconds);
  tasks_.push_back(std::move(task));
  cv_.notify_all();
}

std::vector<Scheduler::Task> Scheduler::tasks() const {
  std::lock_guard lock(mu_);
  return tasks_;
}

Json Scheduler::tasksJson() const {
  Json out = Json::array();
  for (const auto& t : tasks()) {
    out.push_back({{"name", t.name},
                   {"type", t.type},
                   {"schedule", t.describe ? t.describe() : t.schedule},
                   {"next_run_at", t.nextAt > 0 ? Json(utcText(t.nextAt)) : Json()},
                   {"last_run_at", t.lastRunAt > 0 ? Json(utcText(t.lastRunAt)) : Json()},
                   {"last_status", t.lastStatus},
                   {"last_error", t.lastError},
                   {"runs", t.runs}});
  }
  return out;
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
    // By index: a task added while another runs must not invalidate the walk.
    for (size_t i = 0; i < tasks_.size() && !stop_; ++i) {
      int64_t now = nowUnix();
      if (tasks_[i].nextAt > now) continue;
      tasks_[i].nextAt = now + tasks_[i].everySeconds;
      auto fn = tasks_[i].run;
      std::string name = tasks_[i].name;
      lock.unlock();
      std::string error;
      try {
        fn();
      } catch (const std::exception& e) {
        error = e.what();
        std::fprintf(stderr, "%s task %s failed: %s\n", localLogStamp(nowUnix()).c_str(),
                     name.c_str(), e.what());
      }
      lock.lock();
      tasks_[i].lastRunAt = now;
      ++tasks_[i].runs;
      tasks_[i].lastStatus = error.empty() ? "ok" : "failed";
      tasks_[i].lastError = error;
    }
    if (stop_) return;
    cv_.wait_for(lock, std::chrono::seconds(5));
  }
}

// ---- App -------------------------------------------------------------------------------

Result<std::unique_ptr<App>> App::create(Settings settings) {
  std::unique_ptr<App> app(new App());
  app->settings = std::move(settings);
  app->trustedProxies = {app->settings.trustedProxies.begin(), app->settings.trustedProxies.end()};
  app->startedAt = nowUnix();
  // Made with the umask's permissions, as any folder; the data folder is narrowed below.
  if (files::Failure f = files::makeFolders(app->settings.dataDir, 0777))
    return fail("creating data dir: " + files::errnoTextAsIs(f.err));
  if (files::Failure f = files::makeFolders(app->uploadsDir(), 0777))
    return fail("creating uploads dir: " + files::errnoTextAsIs(f.err));
  ::chmod(app->settings.dataDir.c_str(), 0700);

  // A restore staged while the server ran replaces the books, the uploads and the key before
  // anything opens them.
  RestoreOutcome restored = Backups::applyStagedRestore(app->settings.dataDir, app->clock.now());
  if (restored.attempted && !restored.ok && !app->settings.quiet) {
    std::fprintf(stderr, "%s corbellane-server: %s\n", localLogStamp(nowUnix()).c_str(),
                 restored.error.c_str());
  }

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

  App* raw = app.get();
  app->loginGuard.clock = [raw] { return raw->clock.now(); };
  app->jobs.start(app->settings.jobWorkers);
  try {
    app->guard = std::make_unique<SecurityGuard>(*app);
    app->guard->load();
    app->backups = std::make_unique<Backups>(*app);
  } catch (const std::exception& e) {
    return fail(std::string("starting: ") + e.what());
  }
  app->backups->reportRestore(restored);

  app->hooks.onRequest.push_back([raw](const RequestRecord& r) { raw->metrics.record(r); });
  app->hooks.admit.push_back([raw](const std::string& ip) { return raw->guard->admit(ip); });
  app->hooks.onSecurity.push_back([raw](const SecurityEvent& e) { raw->onSecurityEvent(e); });

  registerRoutes(*app);

  app->scheduler.add({"expired-token-cleanup", "maintenance", "every 1h", 3600,
                      [raw] { sessions::cleanupExpired(*raw->db); }});
  app->scheduler.add({"database-checkpoint", "maintenance", "every 6h", 6 * 3600,
                      [raw] { check(raw->db->exec("PRAGMA wal_checkpoint(TRUNCATE)")); }});
  // Checks every minute whether a scheduled backup is due; the first check right after the
  // start takes a backup that was missed while the server was down.
  Scheduler::Task backupTask{"scheduled-backup", "backup", "", 60, [raw] {
                               if (auto run = raw->backups->startScheduledIfDue()) run->wait();
                             }};
  backupTask.describe = [raw] { return raw->backups->scheduleText(); };
  backupTask.runAtStart = true;
  app->scheduler.add(std::move(backupTask));
  app->scheduler.add(
      {"security-sweep", "security", "every 5m", 300, [raw] { raw->guard->sweep(); }});
  app->scheduler.add(
      {"notification-cleanup", "maintenance", "every 24h", 86400, [raw] {
         // Read alerts older than 90 days are of no further use.
         check(
             raw->db->exec("DELETE FROM notifications WHERE read_at IS NOT NULL AND created_at < ?",
                           {utcText(raw->clock.now() - 90 * 86400)}));
       }});
  // Runs at the start too, so invoices that came due while the server was down are made at once.
  Scheduler::Task recurringTask{
      "recurring-invoices", "invoices", "every 1m", 60,
      [raw] { books::recurring::runDue(*raw->db, raw->writeMu, raw->clock.now() / 86400); }};
  recurringTask.runAtStart = true;
  app->scheduler.add(std::move(recurringTask));
  return app;
}

App::~App() {
  stop();
  scheduler.stop();
  jobs.stop();
}

bool App::logRefusal(const std::string& userId, const std::string& route) {
  int64_t now = clock.now();
  std::lock_guard lock(refusalsMu_);
  if (refusalsLogged_.size() > 10000) refusalsLogged_.clear();
  int64_t& last = refusalsLogged_[userId + " " + route];
  if (last != 0 && now - last < 600) return false;
  last = now;
  return true;
}

void App::onSecurityEvent(const SecurityEvent& e) {
  if (e.type == "login_locked") {
    guard->offence(e.ip, "brute_force", "Repeated failed sign-ins");
  } else if (e.type == "refresh_reuse") {
    guard->threat(e.ip, "token_reuse", "A spent refresh token was presented again");
  }
  accountAlerts(*this, e);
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
  // A sender that goes quiet for 5 s in the middle of a request is dropped, so headers trickled
  // byte by byte cannot hold one of the few workers for long.
  http_->set_read_timeout(5);
  http_->set_write_timeout(30);
  // A request that may carry a body but does not say how long it is could only be read until
  // the sender closes; it is answered at once instead of holding a worker until the timeout.
  http_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    bool mayCarryBody = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    bool chunked = toLowerAscii(req.get_header_value("Transfer-Encoding")).find("chunked") !=
                   std::string::npos;
    if (!mayCarryBody || req.has_header("Content-Length") || chunked) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    res.status = 411;
    res.set_content(dumpJson(errorBody("LENGTH_REQUIRED",
                                       "Send the length of the request body (Content-Length).",
                                       Json::object())),
                    "application/json");
    return httplib::Server::HandlerResponse::Handled;
  });
  // Answers the HTTP layer makes by itself (body over the size limit, malformed request) get the
  // same error envelope as every other refusal.
  http_->set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty() || res.content_provider_) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        std::string code = "BAD_REQUEST", message = "The request could not be read.";
        if (res.status == 413) {
          code = "PAYLOAD_TOO_LARGE";
          message = "The request body is larger than this server accepts.";
        } else if (res.status == 414) {
          code = "URI_TOO_LONG";
          message = "The request address is too long.";
        } else if (res.status >= 500) {
          code = "INTERNAL";
          message = "Something went wrong on the server.";
        } else if (res.status == 404) {
          code = "NOT_FOUND";
          message = "There is no such endpoint.";
        }
        res.set_content(dumpJson(errorBody(code, message, Json::object())), "application/json");
        return httplib::Server::HandlerResponse::Handled;
      }));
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
                  files::errnoTextAsIs(errno));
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
