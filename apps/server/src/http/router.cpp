/*
 * Takes a request from its raw form to a written answer. Dispatcher::serve works out the caller's
 * address, checks origin and admission, and asks Router for a route. It then hands over to run,
 * which signs the caller in and calls the handler through the attempt slots. Refusals and
 * exceptions all end up in the same ctx.reply, which is written once near the end, before the
 * observers are told. Worker threads share the attempt slots, the in-flight counter and the
 * refusal log, and the refusal log has its own mutex.
 */
#include "http/router.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "auth/sessions.h"
#include "corb/strings.h"
#include "corb/timefmt.h"
#include "http/attempts.h"
#include "http/client_address.h"

namespace corb::server {
namespace {

// Empty segments are dropped, so "/a//b/" and "/a/b" both give {"a", "b"} and reach the same
// route. "/" gives no segments.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    out.emplace_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

// Every X-Forwarded-For value, in the order received, as one comma list.
std::string forwardedFor(const httplib::Request& req) {
  std::string out;
  size_t n = req.get_header_value_count("X-Forwarded-For");
  for (size_t i = 0; i < n; ++i) {
    if (!out.empty()) out += ",";
    out += req.get_header_value("X-Forwarded-For", i);
  }
  return out;
}

}  // namespace

void Router::add(const std::string& method, const std::string& pattern, Handler handler,
                 RouteOptions options) {
  routes_.push_back({method, pattern, splitPath(pattern), std::move(handler), options});
}

// Routes are tried in the order they were added and the first fit wins, so a literal path such as
// "/items/new" must be added before "/items/:id" to be reached. A path that fits under another
// method sets pathKnown and the search goes on, which lets serve tell 405 from 404. params is left
// untouched when nothing matches.
const Router::Route* Router::match(std::string_view method, std::string_view path,
                                   std::vector<std::pair<std::string, std::string>>& params,
                                   bool& pathKnown) const {
  auto segs = splitPath(path);
  pathKnown = false;
  for (const auto& r : routes_) {
    if (r.segments.size() != segs.size()) continue;
    std::vector<std::pair<std::string, std::string>> found;
    bool ok = true;
    for (size_t i = 0; i < segs.size() && ok; ++i) {
      const std::string& want = r.segments[i];
      if (!want.empty() && want[0] == ':') {
        if (segs[i].empty()) ok = false;
        found.emplace_back(want.substr(1), segs[i]);
      } else if (want != segs[i]) {
        ok = false;
      }
    }
    if (!ok) continue;
    pathKnown = true;
    if (r.method != method) continue;
    params = std::move(found);
    return &r;
  }
  return nullptr;
}

Dispatcher::Dispatcher(Parts parts)
    : router_(parts.router),
      db_(parts.db),
      writeMu_(parts.writeMu),
      clock_(parts.clock),
      hooks_(parts.hooks),
      trustedProxies_(parts.trustedProxies.begin(), parts.trustedProxies.end()) {}

// The map gives 0 for a new key, which stands for "not logged yet". A refusal logged at second
// 1000 silences the same user and route until 1600. Only a logged refusal moves the time, so
// steady retries still get a line every ten minutes.
bool Dispatcher::logRefusal(const std::string& userId, const std::string& route) {
  int64_t now = clock_.now();
  std::lock_guard lock(refusalsMu_);
  // Bounds the memory used. The price is that a recent refusal may be logged again early.
  if (refusalsLogged_.size() > 10000) refusalsLogged_.clear();
  int64_t& last = refusalsLogged_[userId + " " + route];
  if (last != 0 && now - last < 600) return false;
  last = now;
  return true;
}

void Dispatcher::run(Ctx& ctx, const Router::Route& route) {
  // Sign-in: a presented token is always checked, so a bad one is told as such.
  std::string auth = ctx.header("Authorization");
  // The scheme is matched in any letter case, and a bare "Bearer " with nothing after it counts as
  // no token.
  if (auth.size() > 7 && toLowerAscii(auth.substr(0, 7)) == "bearer ") {
    ctx.user = sessions::authenticate(db_, trimSpace(auth.substr(7)));
    // On a route open to everyone, a token that yields no user does not stop the request; it goes
    // on without a signed-in caller.
    if (!ctx.user && route.options.auth) unauthorized("Your session has expired. Sign in again.");
  }
  if (route.options.auth && !ctx.user) unauthorized();

  runOnce(attempts_, ctx, route.options.replayable, route.handler);
}

void Dispatcher::serve(const httplib::Request& req, httplib::Response& res) {
  auto started = std::chrono::steady_clock::now();
  inFlight_.fetch_add(1);
  Ctx ctx(req, db_, writeMu_, clock_);

  std::string origin = req.has_header("Origin") ? req.get_header_value("Origin") : "";
  bool corsOk = admitOrigin(origin, res);

  auto client = clientAddress(req.remote_addr, forwardedFor(req), trustedProxies_);
  // Falls back to the peer's address so that the request record still has one when the forwarded
  // header is refused.
  ctx.clientIp = client ? *client : req.remote_addr;
  std::optional<Refusal> refusal;
  // The first refusal stops the later hooks from being asked. They run before the branches below,
  // so preflights and requests from foreign origins reach them too.
  for (const auto& admit : hooks_.admit) {
    if (!refusal && client) refusal = admit(ctx.clientIp);
  }

  if (!client) {
    setError(ctx.reply, 400, "BAD_FORWARDED_FOR",
             "The X-Forwarded-For header does not name an IP address.");
  } else if (!corsOk) {
    setError(ctx.reply, 403, "ORIGIN_NOT_ALLOWED", "Requests from this origin are not allowed.");
  } else if (req.method == "OPTIONS") {
    ctx.reply.status = 204;
    ctx.reply.contentType = "text/plain";
    answerPreflight(res);
  } else if (refusal) {
    setError(ctx.reply, refusal->status, refusal->code, refusal->message);
    if (refusal->retryAfterSeconds > 0) {
      ctx.reply.headers.emplace_back("Retry-After", std::to_string(refusal->retryAfterSeconds));
    }
  } else {
    bool pathKnown = false;
    const Router::Route* route = router_.match(req.method, req.path, ctx.pathParams, pathKnown);
    if (!route) {
      if (pathKnown) {
        setError(ctx.reply, 405, "METHOD_NOT_ALLOWED", "This method is not allowed here.");
      } else {
        setError(ctx.reply, 404, "NOT_FOUND", "There is no such endpoint.");
      }
    } else {
      ctx.routePattern = route->pattern;
      try {
        run(ctx, *route);
        // Status 0 means the handler set none, which is answered as 204, no content.
        if (ctx.reply.status == 0) ctx.reply.status = 204;
      } catch (const ApiError& e) {
        setError(ctx.reply, e.status, e.code, e.message, e.details);
      } catch (const books::DomainError& e) {
        setError(ctx.reply, statusOf(e.kind), e.code, e.message, e.details);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s %s %s: %s\n", localLogStamp(nowUnix()).c_str(), req.method.c_str(),
                     req.path.c_str(), e.what());
        setError(ctx.reply, 500, "INTERNAL", "Something went wrong on the server.");
      }
      // A signed-in caller refused for want of a permission is worth a line in the log.
      bool replayed = false;
      // A replayed 403 is an old answer given again, so it is not logged as a new refusal.
      for (const auto& [h, v] : ctx.reply.headers)
        replayed = replayed || h == "Idempotent-Replayed";
      if (ctx.reply.status == 403 && ctx.user && !replayed &&
          logRefusal(ctx.user->userId, req.method + " " + route->pattern)) {
        std::string why;
        // The reason is read back from the reply body because a 403 may come from an exception or
        // from the handler itself, and both end there.
        if (auto parsed = parseJson(ctx.reply.body)) {
          if (const Json* err = member(*parsed, "error")) why = text(*err, "message");
        }
        ctx.audit("access.denied", "Refused " + req.method + " " + req.path + ": " + why, "warn");
      }
    }
  }
  if (ctx.reply.status == 401) {
    // RFC 9110: a 401 names the scheme that would be accepted.
    ctx.reply.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"corbellane\"");
  }
  writeReply(res, ctx.reply);
  // Lowered before the observers run, so a finished request no longer counts itself in what they
  // see.
  inFlight_.fetch_sub(1);

  if (!hooks_.onRequest.empty()) {
    RequestRecord rec{req.method, ctx.routePattern, ctx.reply.status,
                      std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count(),
                      ctx.clientIp};
    for (const auto& fn : hooks_.onRequest) fn(rec);
  }
}

}  // namespace corb::server
