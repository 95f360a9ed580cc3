/*
 * Matches a request's Origin against the desktop page and plain-http loopback pages, and names an
 * allowed origin back to the browser.
 */
#include "http/cors.h"

#include <httplib.h>

namespace corb::server {

bool originAllowed(std::string_view origin) {
  if (origin == "corbellane://app") return true;
  for (std::string_view base : {"http://localhost", "http://127.0.0.1"}) {
    if (origin.substr(0, base.size()) != base) continue;
    std::string_view rest = origin.substr(base.size());
    if (rest.empty()) return true;
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) continue;
    bool digits = true;
    for (char c : rest.substr(1)) digits = digits && c >= '0' && c <= '9';
    if (digits) return true;
  }
  return false;
}

bool admitOrigin(const std::string& origin, httplib::Response& res) {
  // A request without an Origin is admitted but gets no cross-origin headers.
  bool corsOk = origin.empty() || originAllowed(origin);
  if (!origin.empty() && corsOk) {
    res.set_header("Access-Control-Allow-Origin", origin);
    // The answer names one origin, so caches must keep answers for different origins apart.
    res.set_header("Vary", "Origin");
    res.set_header("Access-Control-Expose-Headers", "Content-Disposition, Idempotent-Replayed");
  }
  return corsOk;
}

void answerPreflight(httplib::Response& res) {
  res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  res.set_header("Access-Control-Allow-Headers",
                 "Authorization, Content-Type, Idempotency-Key, X-Command-Id");
  res.set_header("Access-Control-Max-Age", "600");
}

}  // namespace corb::server
