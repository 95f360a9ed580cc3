#include "http/router.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "app.h"
#include "auth/sessions.h"
#include "corb/strings.h"
#include "corb/timefmt.h"
#include "db/check.h"
#include "http/client_address.h"
#include "ops/audit.h"

namespace corb::server {
namespace {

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

bool isMutating(std::string_view m) {
  return m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE";
}

void writeReply(httplib::Response& res, const Reply& r) {
  res.status = r.status;
  for (const auto& [k, v] : r.headers) res.set_header(k, v);
  if (!r.filePath.empty()) {
    // Opened now, so a file deleted while it streams is still read to its end.
    auto in = std::make_shared<std::ifstream>(r.filePath, std::ios::binary);
    std::error_code ec;
    auto size = std::filesystem::file_size(r.filePath, ec);
    if (*in && !ec) {
      res.set_content_provider(static_cast<size_t>(size), r.contentType,
                               [in](size_t offset, size_t length, httplib::DataSink& sink) {
                                 std::vector<char> buf(std::min<size_t>(length, 1 << 16));
                                 in->seekg(static_cast<std::streamoff>(offset));
                                 in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                                 auto got = in->gcount();
                                 if (got <= 0) return false;
                                 sink.write(buf.data(), static_cast<size_t>(got));
                                 return true;
                               });
      return;
    }
    res.status = 404;
    res.set_content(dumpJson(errorBody("NOT_FOUND", "File not found.", Json::object())),
                    "application/json");
    return;
  }
  res.set_content(r.body, r.contentType);
}

void setError(Reply& r, int status, const std::string& code, const std::string& message,
              const Json& details = Json::object()) {
  r.status = status;
  r.body = dumpJson(errorBody(code, message, details));
  r.contentType = "application/json";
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

// Answers worth remembering for a repeated attempt: final ones. Sign-in trouble, time-outs,
// rate limits and server faults are transient, so a later attempt must run again.
bool rememberable(int status) {
  return status > 0 && status < 500 && status != 401 && status != 408 && status != 429;
}

void storeAttempt(sql::Conn& c, Ctx& ctx) {
  check(c.exec(
      "INSERT OR REPLACE INTO idempotency(user_id, key, fingerprint, status, content_type, body, "
      "created_at) VALUES(?,?,?,?,?,?,?)",
      {ctx.user ? ctx.user->userId : std::string(), ctx.attemptKey, ctx.attemptFingerprint,
       ctx.reply.status, ctx.reply.contentType, sql::Blob{ctx.reply.body}, nowUnix()}));
  ctx.attemptStored = true;
}

}  // namespace

// ---- Ctx -------------------------------------------------------------------------------

std::string Ctx::param(std::string_view name) const {
  for (const auto& [k, v] : pathParams)
    if (k == name) return v;
  return "";
}

std::string Ctx::query(const std::string& name) const {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

bool Ctx::hasQuery(const std::string& name) const {
  return req.has_param(name);
}

std::string Ctx::header(const std::string& name) const {
  return req.has_header(name) ? req.get_header_value(name) : std::string();
}

std::string Ctx::ip() const {
  return clientIp.empty() ? req.remote_addr : clientIp;
}

const Json& Ctx::body() {
  if (!body_) {
    if (trimSpace(req.body).empty()) {
      body_ = Json::object();
    } else {
      auto parsed = parseJson(req.body);
      if (!parsed || !parsed->is_object()) badRequest("The request body must be a JSON object.");
      body_ = std::move(*parsed);
    }
  }
  return *body_;
}

Paging Ctx::paging(int64_t defaultPageSize) const {
  auto number = [&](const std::string& name, int64_t fallback, int64_t lo, int64_t hi) {
    std::string v = query(name);
    if (v.empty()) return fallback;
    if (v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) {
      badRequest(name + " must be a whole number.");
    }
    return std::clamp<int64_t>(std::stoll(v), lo, hi);
  };
  Paging p;
  p.pageSize = number("page_size", defaultPageSize, 1, 1000);
  p.page = number("page", 1, 1, 1000000);
  return p;
}

const AuthUser& Ctx::me() const {
  if (!user) unauthorized();
  return *user;
}

bool Ctx::can(std::string_view permission) const {
  return user && user->grants.has(permission);
}

void Ctx::require(std::string_view permission) const {
  if (!can(permission)) {
    forbidden("You do not have permission to " + describePermission(permission) + ".");
  }
}

void Ctx::ok(Json data, int status) {
  reply.status = status;
  reply.contentType = "application/json";
  reply.body = dumpJson(envelope(std::move(data)));
}

void Ctx::okList(Json data, int64_t total, const Paging& paging) {
  Json out = Json::object();
  out["data"] = std::move(data);
  out["meta"] = {{"total", total}, {"page", paging.page}, {"page_size", paging.pageSize}};
  reply.status = 200;
  reply.contentType = "application/json";
  reply.body = dumpJson(out);
}

void Ctx::okRaw(int status, std::string body, std::string contentType) {
  reply.status = status;
  reply.body = std::move(body);
  reply.contentType = std::move(contentType);
}

void Ctx::download(std::string bytes, std::string contentType, const std::string& fileName) {
  okRaw(200, std::move(bytes), std::move(contentType));
  reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + fileName + "\"");
}

void Ctx::sendFile(const std::string& path, std::string contentType, const std::string& fileName) {
  okRaw(200, "", std::move(contentType));
  reply.filePath = path;
  reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + fileName + "\"");
}

void Ctx::write(const std::function<void(sql::Conn&)>& fn) {
  std::lock_guard lock(app.writeMu);
  Error err = app.db->transaction([&](sql::Conn& c) -> Error {
    fn(c);
    if (!attemptKey.empty() && rememberable(reply.status)) storeAttempt(c, *this);
    return {};
  });
  check(err);
}

void Ctx::audit(const std::string& action, const std::string& summary, const std::string& severity,
                const std::string& entityType, const std::string& entityId) {
  // The activity log is a record of what happened; a failed write must not undo the request,
  // but it is told in the server's log.
  std::lock_guard lock(app.writeMu);
  Error err = app.db->withConn([&](sql::Conn& c) {
    return audit::write(c,
                        {user ? user->userId : std::string(), action, summary, severity, ip(),
                         entityType, entityId},
                        app.clock.now());
  });
  if (err) {
    std::fprintf(stderr, "%s activity not logged (%s): %s\n", localLogStamp(nowUnix()).c_str(),
                 action.c_str(), err.message().c_str());
  }
}

// ---- Router ----------------------------------------------------------------------------

void Router::add(const std::string& method, const std::string& pattern, Handler handler,
                 RouteOptions options) {
  routes_.push_back({method, pattern, splitPath(pattern), std::move(handler), options});
}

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

// ---- dispatch --------------------------------------------------------------------------

namespace {

void serve(App& app, Ctx& ctx, const Router::Route& route) {
  const httplib::Request& req = ctx.req;
  // Sign-in: a presented token is always checked, so a bad one is told as such.
  std::string auth = ctx.header("Authorization");
  if (auth.size() > 7 && toLowerAscii(auth.substr(0, 7)) == "bearer ") {
    ctx.user = sessions::authenticate(app, trimSpace(auth.substr(7)));
    if (!ctx.user && route.options.auth) unauthorized("Your session has expired. Sign in again.");
  }
  if (route.options.auth && !ctx.user) unauthorized();

  // Exactly-once: an attempt key seen before for this caller gets the first answer again.
  std::string key;
  if (isMutating(req.method) && route.options.replayable) {
    if (std::string cmd = ctx.header("X-Command-Id"); !cmd.empty()) {
      key = "cmd:" + cmd;
    } else if (std::string idem = ctx.header("Idempotency-Key"); !idem.empty()) {
      key = "idem:" + idem;
    }
    if (key.size() > 200) badRequest("The attempt key is too long.");
  }
  if (key.empty()) {
    route.handler(ctx);
    return;
  }
  ctx.attemptKey = key;
  ctx.attemptFingerprint = req.method + " " + req.path;
  const std::string slot = (ctx.user ? ctx.user->userId : std::string()) + "\n" + key;
  {
    std::unique_lock lock(app.attemptsMu);
    app.attemptsCv.wait(lock, [&] { return app.attemptsInFlight.count(slot) == 0; });
    app.attemptsInFlight.insert(slot);
  }
  struct Release {
    App& app;
    const std::string& slot;
    ~Release() {
      {
        std::lock_guard lock(app.attemptsMu);
        app.attemptsInFlight.erase(slot);
      }
      app.attemptsCv.notify_all();
    }
  } release{app, slot};

  bool found = false;
  std::string fingerprint;
  check(app.db->query(
      "SELECT fingerprint, status, content_type, body FROM idempotency WHERE user_id = ? AND "
      "key = ?",
      {ctx.user ? ctx.user->userId : std::string(), key}, [&](const sql::Row& r) {
        found = true;
        fingerprint = r.text(0);
        ctx.reply.status = static_cast<int>(r.i64(1));
        ctx.reply.contentType = r.text(2);
        ctx.reply.body = r.text(3);
      }));
  if (found) {
    if (fingerprint != ctx.attemptFingerprint) {
      ctx.reply = Reply{};
      conflict("ATTEMPT_KEY_REUSED", "This attempt key was already used for a different request.");
    }
    ctx.reply.headers.emplace_back("Idempotent-Replayed", "true");
    return;
  }
  try {
    route.handler(ctx);
  } catch (const ApiError& e) {
    setError(ctx.reply, e.status, e.code, e.message, e.details);
  } catch (const books::DomainError& e) {
    setError(ctx.reply, statusOf(e.kind), e.code, e.message, e.details);
  }
  if (!ctx.attemptStored && rememberable(ctx.reply.status)) {
    // The work is done; failing to remember its answer must not turn it into a failure for the
    // caller, but a repeated attempt will then run again, which the log has to tell.
    try {
      std::lock_guard lock(app.writeMu);
      Error err = app.db->withConn([&](sql::Conn& c) {
        storeAttempt(c, ctx);
        return Error{};
      });
      check(err);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s answer to attempt not remembered: %s\n",
                   localLogStamp(nowUnix()).c_str(), e.what());
    }
  }
}

}  // namespace

void dispatch(App& app, const httplib::Request& req, httplib::Response& res) {
  auto started = std::chrono::steady_clock::now();
  app.inFlight.fetch_add(1);
  Ctx ctx(req, app);

  std::string origin = req.has_header("Origin") ? req.get_header_value("Origin") : "";
  bool corsOk = origin.empty() || originAllowed(origin);
  if (!origin.empty() && corsOk) {
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Vary", "Origin");
    res.set_header("Access-Control-Expose-Headers", "Content-Disposition, Idempotent-Replayed");
  }

  auto client = clientAddress(req.remote_addr, forwardedFor(req), app.trustedProxies);
  ctx.clientIp = client ? *client : req.remote_addr;
  std::optional<Refusal> refusal;
  for (const auto& admit : app.hooks.admit) {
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
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    res.set_header("Access-Control-Allow-Headers",
                   "Authorization, Content-Type, Idempotency-Key, X-Command-Id");
    res.set_header("Access-Control-Max-Age", "600");
  } else if (refusal) {
    setError(ctx.reply, refusal->status, refusal->code, refusal->message);
    if (refusal->retryAfterSeconds > 0) {
      ctx.reply.headers.emplace_back("Retry-After", std::to_string(refusal->retryAfterSeconds));
    }
  } else {
    bool pathKnown = false;
    const Router::Route* route = app.router.match(req.method, req.path, ctx.pathParams, pathKnown);
    if (!route) {
      if (pathKnown) {
        setError(ctx.reply, 405, "METHOD_NOT_ALLOWED", "This method is not allowed here.");
      } else {
        setError(ctx.reply, 404, "NOT_FOUND", "There is no such endpoint.");
      }
    } else {
      ctx.routePattern = route->pattern;
      try {
        serve(app, ctx, *route);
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
      for (const auto& [h, v] : ctx.reply.headers)
        replayed = replayed || h == "Idempotent-Replayed";
      if (ctx.reply.status == 403 && ctx.user && !replayed &&
          app.logRefusal(ctx.user->userId, req.method + " " + route->pattern)) {
        std::string why;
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
  app.inFlight.fetch_sub(1);

  if (!app.hooks.onRequest.empty()) {
    RequestRecord rec{req.method, ctx.routePattern, ctx.reply.status,
                      std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count(),
                      ctx.clientIp};
    for (const auto& fn : app.hooks.onRequest) fn(rec);
  }
}

}  // namespace corb::server
