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

Result<std::unique_ptr<App>> App::create(Settings settings) {
  Opened o;
  o.settings = std::move(settings);
  o.startedAt = nowUnix();
  const std::string& dataDir = o.settings.dataDir;
  // Made with the umask's permissions, as any folder; the data folder is narrowed below.
  if (files::Failure f = files::makeFolders(dataDir, 0777))
    return fail("creating data dir: " + files::errnoTextAsIs(f.err));
  if (files::Failure f = files::makeFolders(dataDir + "/uploads", 0777))
    return fail("creating uploads dir: " + files::errnoTextAsIs(f.err));
  ::chmod(dataDir.c_str(), 0700);

  // A restore staged while the server ran replaces the books, the uploads and the key before
  // anything opens them. The clock has not been moved yet: it is the wall clock.
  RestoreOutcome restored = Backups::applyStagedRestore(dataDir, nowUnix());
  if (restored.attempted && !restored.ok && !o.settings.quiet) {
    std::fprintf(stderr, "%s corbellane-server: %s\n", localLogStamp(nowUnix()).c_str(),
                 restored.error.c_str());
  }

  auto key = crypto::loadOrCreateKey(dataDir + "/server.key");
  if (!key.ok()) return key.err;
  o.serverKey = key.value;

  sql::Options opts;
  // Readers never wait for each other in WAL mode; writers queue on writeMu.
  opts.maxConnections = std::max(4, std::min(o.settings.threads + 2, 16));
  opts.onConnect = {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                    "PRAGMA foreign_keys=ON", "PRAGMA temp_store=MEMORY"};
  auto db = sql::Db::open(dataDir + "/books.db", opts);
  if (!db.ok()) return db.err.wrap("opening database: ");
  o.db = db.value;
  if (Error e = schema::migrate(*o.db)) return e.wrap("migrating database: ");
  Error rolesErr = o.db->transaction([](sql::Conn& c) -> Error {
    users::ensureBuiltInRoles(c);
    return {};
  });
  if (rolesErr) return rolesErr.wrap("creating roles: ");

  std::unique_ptr<App> app;
  try {
    app.reset(new App(std::move(o)));
  } catch (const std::exception& e) {
    return fail(std::string("starting: ") + e.what());
  }
  app->backups_.reportRestore(restored);
  app->wire();
  return app;
}

App::App(Opened o)
    : settings_(std::move(o.settings)),
      startedAt_(o.startedAt),
      db_(std::move(o.db)),
      serverKey_(std::move(o.serverKey)),
      notifier_(*db_, writeMu_, clock_),
      guard_(*db_, writeMu_, clock_, {settings_.rateLimitPerMinute, settings_.exemptIps}),
      backups_({*db_, writeMu_, clock_, jobs_, notifier_, settings_.dataDir,
                settings_.backupRetrySeconds}),
      dispatcher_({router_, *db_, writeMu_, clock_, hooks_, settings_.trustedProxies}) {
  loginGuard_.clock = [this] { return clock_.now(); };
  jobs_.start(settings_.jobWorkers);
  guard_.load();
}

void App::wire() {
  hooks_.onRequest.push_back([this](const RequestRecord& r) { metrics_.record(r); });
  hooks_.admit.push_back([this](const std::string& ip) { return guard_.admit(ip); });
  hooks_.onSecurity.push_back([this](const SecurityEvent& e) { onSecurityEvent(e); });

  registerRoutes({.router = router_,
                  .settings = settings_,
                  .hooks = hooks_,
                  .serverKey = serverKey_,
                  .loginGuard = loginGuard_,
                  .jobs = jobs_,
                  .scheduler = scheduler_,
                  .metrics = metrics_,
                  .guard = guard_,
                  .backups = backups_,
                  .notifier = notifier_,
                  .dispatcher = dispatcher_,
                  .startedAt = startedAt_,
                  .uploadsDir = uploadsDir(),
                  .publicBase = [this](const std::string& host) { return publicBase(host); }});

  sql::Db& db = *db_;
  scheduler_.add({"expired-token-cleanup", "maintenance", "every 1h", 3600,
                  [&db] { sessions::cleanupExpired(db); }});
  scheduler_.add({"database-checkpoint", "maintenance", "every 6h", 6 * 3600,
                  [&db] { check(db.exec("PRAGMA wal_checkpoint(TRUNCATE)")); }});
  // Checks every minute whether a scheduled backup is due; the first check right after the
  // start takes a backup that was missed while the server was down.
  Scheduler::Task backupTask{"scheduled-backup", "backup", "", 60, [this] {
                               if (auto run = backups_.startScheduledIfDue()) run->wait();
                             }};
  backupTask.describe = [this] { return backups_.scheduleText(); };
  backupTask.runAtStart = true;
  scheduler_.add(std::move(backupTask));
  scheduler_.add({"security-sweep", "security", "every 5m", 300, [this] { guard_.sweep(); }});
  scheduler_.add(
      {"notification-cleanup", "maintenance", "every 24h", 86400, [this] {
         // Read alerts older than 90 days are of no further use.
         check(db_->exec("DELETE FROM notifications WHERE read_at IS NOT NULL AND created_at < ?",
                         {utcText(clock_.now() - 90 * 86400)}));
       }});
  // Runs at the start too, so invoices that came due while the server was down are made at once.
  Scheduler::Task recurringTask{"recurring-invoices", "invoices", "every 1m", 60, [this] {
                                  books::recurring::runDue(*db_, writeMu_, clock_.now() / 86400);
                                }};
  recurringTask.runAtStart = true;
  scheduler_.add(std::move(recurringTask));
}

App::~App() {
  stop();
  scheduler_.stop();
  jobs_.stop();
}

void App::onSecurityEvent(const SecurityEvent& e) {
  if (e.type == "login_locked") {
    guard_.offence(e.ip, "brute_force", "Repeated failed sign-ins");
  } else if (e.type == "refresh_reuse") {
    guard_.threat(e.ip, "token_reuse", "A spent refresh token was presented again");
  }
  accountAlerts(*db_, notifier_, e);
}

std::string App::uploadsDir() const {
  return settings_.dataDir + "/uploads";
}

std::string App::publicBase(const std::string& hostHeader) const {
  if (!settings_.publicUrl.empty()) {
    std::string p = settings_.publicUrl;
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
  return "http://" + settings_.host + ":" + std::to_string(port_);
}

Result<int> App::bind() {
  http_ = std::make_unique<httplib::Server>();
  int threads = settings_.threads;
  http_->new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
  // Pushed records may still hold files inline (data addresses) until they are uploaded, so a
  // push batch can be large; uploads have their own, lower limit.
  http_->set_payload_max_length(
      std::max(size_t(settings_.maxUploadBytes) + (size_t(1) << 20), size_t(64) << 20));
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
    dispatcher_.serve(req, res);
  };
  http_->Get(".*", handler);
  http_->Post(".*", handler);
  http_->Put(".*", handler);
  http_->Patch(".*", handler);
  http_->Delete(".*", handler);
  http_->Options(".*", handler);
  if (settings_.port == 0) {
    int p = http_->bind_to_any_port(settings_.host);
    if (p < 0) return fail("cannot listen on " + settings_.host);
    port_ = p;
  } else {
    if (!http_->bind_to_port(settings_.host, settings_.port)) {
      return fail("cannot listen on " + settings_.host + ":" + std::to_string(settings_.port) +
                  ": " + files::errnoTextAsIs(errno));
    }
    port_ = settings_.port;
  }
  return port_;
}

void App::serve() {
  scheduler_.start();
  if (http_) http_->listen_after_bind();
}

void App::stop() {
  if (http_) http_->stop();
}

}  // namespace corb::server
