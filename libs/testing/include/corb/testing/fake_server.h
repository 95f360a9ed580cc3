// A scriptable HTTP server on 127.0.0.1 for tests and benchmarks. It records every request
// and answers each as the test scripts it: per method and path (or path prefix), with a fixed
// reply, a list of replies given in turn, or a handler. Unscripted requests get 404.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corb::testing {

struct Recorded {
  std::string method;
  std::string path;    // decoded path, without the query
  std::string target;  // path and query exactly as sent
  std::string body;
  httplib::Headers headers;
  httplib::Params params;  // decoded query parameters

  std::string header(const std::string& name) const;  // "" when absent
  bool hasHeader(const std::string& name) const;
  std::string param(const std::string& name) const;  // "" when absent
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Close the connection half-way through the answer, so that the caller never gets one.
  bool drop = false;
};

class FakeServer {
 public:
  using Handler = std::function<Reply(const Recorded&)>;

  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::string url() const;  // "http://127.0.0.1:PORT"
  int port() const { return port_; }

  // Each call replaces what the route answered before.
  void on(const std::string& method, const std::string& path, Handler handler);
  void on(const std::string& method, const std::string& path, Reply reply);
  // Every path that starts with `prefix` and has no route of its own.
  void onPrefix(const std::string& method, const std::string& prefix, Handler handler);
  // Replies given in turn; the last one repeats.
  void script(const std::string& method, const std::string& path, std::vector<Reply> replies);

  std::vector<Recorded> requests() const;
  std::vector<Recorded> requests(const std::string& method, const std::string& path) const;
  size_t count(const std::string& method, const std::string& path) const;
  void clearRequests();
  // Waits until `seen` holds for the requests recorded so far; false on timeout.
  bool waitFor(const std::function<bool(const std::vector<Recorded>&)>& seen,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // Stops answering; later requests find the port closed.
  void stop();

 private:
  void serve(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  bool stopped_ = false;
  mutable std::mutex mu_;
  mutable std::condition_variable recorded_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<std::pair<std::pair<std::string, std::string>, Handler>> prefixRoutes_;
  std::vector<Recorded> requests_;
};

// A one-way gate a handler can wait at until the test opens it.
class Gate {
 public:
  void open();
  void wait();
  // Waits until `n` callers are waiting at the gate.
  void waitForWaiters(int n);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiters_ = 0;
};

}  // namespace corb::testing
