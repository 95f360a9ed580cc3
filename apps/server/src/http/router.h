// Request routing: route patterns with ":name" segments, and the rules every request passes
// through (origin check, admission, sign-in, replay of answers to repeated attempts, the error
// envelope). The request context lives in http/context.h, the origin rules in http/cors.h.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/context.h"
#include "http/cors.h"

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

// Serves one request: CORS, routing, sign-in, attempt-key replay, handler, error envelope.
void dispatch(App& app, const httplib::Request& req, httplib::Response& res);

}  // namespace corb::server
