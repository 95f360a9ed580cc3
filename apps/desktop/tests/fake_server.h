// A loopback accounting server for the host's tests: answers health, pull, push and document
// commands, and records every request it gets.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corb/json.h"

namespace corb::desktop::testing {

struct SeenRequest {
  std::string method;
  std::string path;
  std::string query;  // "model=accounts" for a pull
  std::string authorization;
  std::string commandId;
  std::string body;
};

class FakeServer {
 public:
  FakeServer();
  ~FakeServer();

  std::string apiURL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }

  std::vector<SeenRequest> requests();
  std::vector<SeenRequest> requestsTo(const std::string& path);
  // Waits until pred(requests) holds.
  bool waitFor(const std::function<bool(const std::vector<SeenRequest>&)>& pred,
               std::chrono::seconds timeout = std::chrono::seconds(20));
  void clear();

  // Answers of a push: every change "ok" by default.
  void setPushResult(Json result);

 private:
  void record(const httplib::Request& req);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SeenRequest> seen_;
  Json pushResult_ = Json{{"ok", true}, {"new_version", 1}};
  int nextId_ = 1;
  int renewals_ = 0;  // the refresh token that works is "r-" + (renewals_ + 1)
};

}  // namespace corb::desktop::testing
