// The server: the composition root that owns every part (settings, the books' database and
// their write lock, the server key, the clock, the job queue, figures, abuse protection,
// backups, routes and the scheduler), wires them to each other, and binds and serves.
// Tests start it in-process on a free loopback port; main() runs it until a signal.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "auth/login_guard.h"
#include "config.h"
#include "corb/error.h"
#include "corb/sqlite.h"
#include "http/hooks.h"
#include "http/router.h"
#include "ops/backups.h"
#include "ops/clock.h"
#include "ops/guard.h"
#include "ops/jobs.h"
#include "ops/metrics.h"
#include "ops/notify.h"
#include "ops/scheduler.h"

namespace httplib {
class Server;
}

namespace corb::server {

class App {
 public:
  // Opens (creating) the data folder and its database, brings the schema up to date, loads
  // the server key, and registers every route.
  static Result<std::unique_ptr<App>> create(Settings settings);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Binds the listening socket; with port 0 a free port is chosen. Returns the port.
  Result<int> bind();
  // Serves until stop(); blocks.
  void serve();
  void stop();
  int port() const { return port_; }

  // The parts main() (--unban, --demo) and tests reach.
  const Settings& settings() const { return settings_; }
  sql::Db& db() { return *db_; }
  std::mutex& writeMu() { return writeMu_; }
  Clock& clock() { return clock_; }  // tests move it forward
  const std::string& serverKey() const { return serverKey_; }
  const Router& router() const { return router_; }
  LoginGuard& loginGuard() { return loginGuard_; }  // tests tighten its limits
  Scheduler& scheduler() { return scheduler_; }
  SecurityGuard& guard() { return guard_; }
  Backups& backups() { return backups_; }

 private:
  // What is ready before the parts are built: the books opened and up to date, the key read.
  struct Opened {
    Settings settings;
    int64_t startedAt = 0;
    std::shared_ptr<sql::Db> db;
    std::string serverKey;
  };
  explicit App(Opened opened);
  // Registers the routes, the hooks and the periodic tasks.
  void wire();

  std::string uploadsDir() const;
  // Base address that links handed to clients start with ("http://127.0.0.1:8080").
  std::string publicBase(const std::string& hostHeader) const;
  // Reacts to sign-in trouble: bans for lock-outs, threats, alerts to the account's owner.
  void onSecurityEvent(const SecurityEvent& e);

  // Declared in the order they are built: each part refers only to those above it.
  Settings settings_;
  int64_t startedAt_ = 0;
  Clock clock_;  // the time of bans, backups and activity
  // Write transactions queue here rather than in SQLite's busy handler, which polls with
  // sleeps of up to 100 ms.
  std::mutex writeMu_;
  std::shared_ptr<sql::Db> db_;
  std::string serverKey_;  // 32 bytes, kept in the data folder
  notify::Sender notifier_;
  JobQueue jobs_;
  Metrics metrics_;
  LoginGuard loginGuard_;
  SecurityGuard guard_;
  Backups backups_;
  Hooks hooks_;
  Router router_;
  Dispatcher dispatcher_;
  Scheduler scheduler_;
  std::unique_ptr<httplib::Server> http_;
  int port_ = 0;
};

}  // namespace corb::server
