// The server object: settings, the books' database, keys, routes, hooks and the scheduler.
// Tests start it in-process on a free loopback port; main() runs it until a signal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
  std::string type;  // "login_failed", "login_locked", "refresh_reuse", "totp_failed"
  std::string ip;
  std::string userId;
  std::string detail;
};

// Observers registered before the server starts serving; called on request threads.
struct Hooks {
  std::vector<std::function<void(const RequestRecord&)>> onRequest;
  std::vector<std::function<void(const SecurityEvent&)>> onSecurity;
  // Consulted before routing; returning false refuses the request (429) from that address.
  std::vector<std::function<bool(const std::string& ip)>> admit;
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
    int64_t nextAt = 0;
  };
  void add(Task task);
  std::vector<Task> tasks() const;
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
  std::shared_ptr<sql::Db> db;
  std::string serverKey;  // 32 bytes, kept in the data folder
  Router router;
  Hooks hooks;
  LoginGuard loginGuard;
  Scheduler scheduler;
  std::atomic<int64_t> inFlight{0};
  // Write transactions queue here rather than in SQLite's busy handler, which polls with
  // sleeps of up to 100 ms.
  std::mutex writeMu;
  int64_t startedAt = 0;

  std::string uploadsDir() const;
  // Base address that links handed to clients start with ("http://127.0.0.1:8080").
  std::string publicBase(const std::string& hostHeader) const;

  // Attempt keys being served right now, so a second attempt waits for the first.
  std::mutex attemptsMu;
  std::condition_variable attemptsCv;
  std::set<std::string> attemptsInFlight;

 private:
  App() = default;
  std::unique_ptr<httplib::Server> http_;
  int port_ = 0;
};

}  // namespace corb::server
