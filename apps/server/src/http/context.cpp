/*
 * Reads a request's values, checks what its caller may do and collects the answer in reply, which
 * writeReply later hands to httplib. Refusals leave as exceptions, so a handler simply stops at
 * the first failed check. write and audit each lock writeMu, which is not recursive, so audit must
 * not be called from inside the function given to write. An answer that should be stored together
 * with a change must be set inside that function.
 */
#include "http/context.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "corb/strings.h"
#include "corb/timefmt.h"
#include "db/check.h"
#include "http/attempts.h"
#include "ops/audit.h"

namespace corb::server {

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

// Parsed on the first call and kept, so later calls return the same object. A blank body counts as
// an empty object, while valid JSON of another kind, such as an array, is refused.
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
    // Nine digits at most keep stoll from overflowing, and a sign counts as a non-digit. Numbers
    // outside the range are clamped, not refused: page_size=5000 gives 1000 and page=0 gives 1,
    // but page=-1 is a 400.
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
  // unauthorized does not return, so the dereference below is reached only with a user.
  if (!user) unauthorized();
  return *user;
}

bool Ctx::can(std::string_view permission) const {
  // Without a signed-in user this is false, so require then answers 403, not 401.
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
  // The body stays empty because writeReply prefers filePath; it also turns this 200 into a 404
  // when the file cannot be opened.
  okRaw(200, "", std::move(contentType));
  reply.filePath = path;
  reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + fileName + "\"");
}

void Ctx::write(const std::function<void(sql::Conn&)>& fn) {
  std::lock_guard lock(writeMu);
  Error err = db.transaction([&](sql::Conn& c) -> Error {
    fn(c);
    // The status is 0 until an answer is set, and rememberable refuses 0. An answer set after
    // write returns is therefore not stored here; runOnce stores it once the handler ends.
    if (!attemptKey.empty() && rememberable(reply.status)) storeAttempt(c, *this);
    return {};
  });
  check(err);
}

void Ctx::audit(const std::string& action, const std::string& summary, const std::string& severity,
                const std::string& entityType, const std::string& entityId) {
  // The activity log is a record of what happened; a failed write must not undo the request,
  // but it is told in the server's log.
  std::lock_guard lock(writeMu);
  Error err = db.withConn([&](sql::Conn& c) {
    return audit::write(c,
                        {user ? user->userId : std::string(), action, summary, severity, ip(),
                         entityType, entityId},
                        clock.now());
  });
  if (err) {
    std::fprintf(stderr, "%s activity not logged (%s): %s\n", localLogStamp(nowUnix()).c_str(),
                 action.c_str(), err.message().c_str());
  }
}

void writeReply(httplib::Response& res, const Reply& r) {
  res.status = r.status;
  for (const auto& [k, v] : r.headers) res.set_header(k, v);
  if (!r.filePath.empty()) {
    // Opened now, so a file deleted while it streams is still read to its end.
    auto in = std::make_shared<std::ifstream>(r.filePath, std::ios::binary);
    std::error_code ec;
    // The error_code form does not throw, so a missing file ends in the 404 below.
    auto size = std::filesystem::file_size(r.filePath, ec);
    if (*in && !ec) {
      // The lambda's copy of the shared pointer keeps the stream open after writeReply has
      // returned, until httplib drops the provider.
      res.set_content_provider(static_cast<size_t>(size), r.contentType,
                               [in](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // Each call sends at most 64 KiB and httplib asks again from the
                                 // next offset: 150000 bytes go out as 65536, 65536 and 18928.
                                 std::vector<char> buf(std::min<size_t>(length, 1 << 16));
                                 in->seekg(static_cast<std::streamoff>(offset));
                                 in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                                 auto got = in->gcount();
                                 // Nothing read means the file is now shorter than the announced
                                 // size; false aborts the transfer.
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
              const Json& details) {
  r.status = status;
  r.body = dumpJson(errorBody(code, message, details));
  r.contentType = "application/json";
}

}  // namespace corb::server
