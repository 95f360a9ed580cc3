// Request routing: route patterns with ":name" segments, and the rules every request passes
// through (origin check, admission, sign-in, replay of answers to repeated attempts, the error
// envelope). The request context lives in http/context.h, the origin rules in http/cors.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/attempts.h"
#include "http/context.h"
#include "http/cors.h"
#include "http/hooks.h"

namespace corb::server {

using Handler = std::function<void(Ctx&)>;

struct RouteOptions {
  bool auth = true;        // needs a signed-in caller
  bool replayable = true;  // answers to repeated attempt keys are remembered (never for secrets)
};

class Router {
 public:
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<std::string> segments;
    Handler handler;
    RouteOptions options;
  };

  void add(const std::string& method, const std::string& pattern, Handler handler,
           RouteOptions options = {});
  // The route for a method and path, filling params; nullptr when none. pathKnown tells whether
  // the path exists for another method.
  const Route* match(std::string_view method, std::string_view path,
                     std::vector<std::pair<std::string, std::string>>& params,
                     bool& pathKnown) const;
  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// The path of every request: CORS, admission, routing, sign-in, attempt-key replay, handler,
// error envelope, and the observers told about the answer.
class Dispatcher {
 public:
  struct Parts {
    const Router& router;
    sql::Db& db;
    std::mutex& writeMu;
    const Clock& clock;
    const Hooks& hooks;
    // Reverse proxies whose X-Forwarded-For names the client (see http/client_address.h).
    std::vector<std::string> trustedProxies;
  };
  explicit Dispatcher(Parts parts);

  // Serves one request; called on the HTTP library's worker threads.
  void serve(const httplib::Request& req, httplib::Response& res);
  // Requests being served right now.
  int64_t inFlight() const { return inFlight_.load(); }

 private:
  void run(Ctx& ctx, const Router::Route& route);
  // Whether a refusal of this caller on this route goes to the activity log: at most once in
  // 10 minutes each, so a program retrying a refused read every few seconds does not flood it.
  bool logRefusal(const std::string& userId, const std::string& route);

  const Router& router_;
  sql::Db& db_;
  std::mutex& writeMu_;
  const Clock& clock_;
  const Hooks& hooks_;
  std::set<std::string> trustedProxies_;
  AttemptSlots attempts_;
  std::atomic<int64_t> inFlight_{0};
  std::mutex refusalsMu_;
  std::map<std::string, int64_t> refusalsLogged_;
};

}  // namespace corb::server
