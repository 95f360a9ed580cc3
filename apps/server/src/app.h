// The server object: settings, the books' database, keys, routes, hooks and the scheduler.
// Tests start it in-process on a free loopback port; main() runs it until a signal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "auth/login_guard.h"
#include "config.h"
#include "corb/error.h"
#include "corb/sqlite.h"
#include "http/router.h"
#include "ops/backups.h"
#include "ops/clock.h"
#include "ops/guard.h"
#include "ops/jobs.h"
#include "ops/metrics.h"

namespace httplib {
class Server;
}

namespace corb::server {

// One served request, for observers such as performance figures.
struct RequestRecord {
  std::string method;
  std::string route;  // the route pattern, or "" when no route matched
  int status = 0;
  int64_t micros = 0;
  std::string ip;
};

// A security-relevant event (failed sign-in, refused refresh-token reuse, lock-out).
struct SecurityEvent {
  // "login_failed", "login_locked", "login_succeeded" (detail: User-Agent), "refresh_reuse",
  // "totp_disabled"
  std::string type;
  std::string ip;
  std::string userId;
  std::string detail;
};

class App;
// Alerts to a user about their own account (new sign-in without a second factor, second factor
// turned off); in routes/notifications.cpp.
void accountAlerts(App& app, const SecurityEvent& e);

// Observers registered before the server starts serving; called on request threads.
struct Hooks {
  std::vector<std::function<void(const RequestRecord&)>> onRequest;
  std::vector<std::function<void(const SecurityEvent&)>> onSecurity;
  // Consulted before routing; a refusal answers the request from that address at once.
  std::vector<std::function<std::optional<Refusal>(const std::string& ip)>> admit;
};

// Periodic tasks of the server, run on one background thread.
class Scheduler {
 public:
  struct Task {
    std::string name;
    std::string type;      // what kind of work, for operators
    std::string schedule;  // readable schedule, e.g. "every 1h"
    int64_t everySeconds;
    std::function<void()> run;
    // The schedule text when it follows settings (the backup schedule); else `schedule`.
    std::function<std::string()> describe = nullptr;
    bool runAtStart = false;  // first run right after the start, then every everySeconds
    int64_t nextAt = 0;
    int64_t lastRunAt = 0;
    int64_t runs = 0;
    std::string lastStatus = "never";  // never, ok, failed
    std::string lastError;
  };
  void add(Task task);
  std::vector<Task> tasks() const;
  Json tasksJson() const;
  void start();
  void stop();
  bool running() const { return running_; }
  ~Scheduler() { stop(); }

 private:
  void loop();
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Task> tasks_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  bool stop_ = false;
};

class App {
 public:
  // Opens (creating) the data folder and its database, brings the schema up to date, loads
  // the server key, and registers every route.
  static Result<std::unique_ptr<App>> create(Settings settings);
  ~App();

  // Binds the listening socket; with port 0 a free port is chosen. Returns the port.
  Result<int> bind();
  // Serves until stop(); blocks.
  void serve();
  void stop();
  int port() const { return port_; }

  Settings settings;
  std::set<std::string> trustedProxies;  // from settings, for the per-request address rule
  std::shared_ptr<sql::Db> db;
  std::string serverKey;  // 32 bytes, kept in the data folder
  Router router;
  Hooks hooks;
  LoginGuard loginGuard;
  Scheduler scheduler;
  Clock clock;  // the time of bans, backups and activity; tests move it forward
  JobQueue jobs;
  Metrics metrics;
  std::unique_ptr<SecurityGuard> guard;
  std::unique_ptr<Backups> backups;
  std::atomic<int64_t> inFlight{0};
  // Write transactions queue here rather than in SQLite's busy handler, which polls with
  // sleeps of up to 100 ms.
  std::mutex writeMu;
  int64_t startedAt = 0;

  std::string uploadsDir() const;
  // Base address that links handed to clients start with ("http://127.0.0.1:8080").
  std::string publicBase(const std::string& hostHeader) const;

  // Reacts to sign-in trouble: bans for lock-outs, threats, alerts to the account's owner.
  void onSecurityEvent(const SecurityEvent& e);

  // Whether a refusal of this caller on this route goes to the activity log: at most once in
  // 10 minutes each, so a program retrying a refused read every few seconds does not flood it.
  bool logRefusal(const std::string& userId, const std::string& route);

  // Attempt keys being served right now, so a second attempt waits for the first.
  std::mutex attemptsMu;
  std::condition_variable attemptsCv;
  std::set<std::string> attemptsInFlight;

 private:
  App() = default;
  std::unique_ptr<httplib::Server> http_;
  std::mutex refusalsMu_;
  std::map<std::string, int64_t> refusalsLogged_;
  int port_ = 0;
};

}  // namespace corb::server
