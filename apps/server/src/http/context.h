// The per-request context handlers work with: the request's values, the signed-in caller and
// their permissions, the answer being built, and the write transaction that remembers that
// answer under the request's attempt key.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/permissions.h"
#include "corb/json.h"
#include "corb/sqlite.h"
#include "http/api.h"
#include "ops/clock.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace corb::server {

struct Reply {
  int status = 0;  // 0: no answer yet
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string filePath;  // when set, the answer streams this file instead of `body`
};

// The signed-in caller.
struct AuthUser {
  std::string userId;
  std::string sessionId;
  std::string email;
  std::string roleName;
  Grants grants;
};

class Ctx {
 public:
  Ctx(const httplib::Request& r, sql::Db& books, std::mutex& writeLock, const Clock& serverClock)
      : req(r), db(books), writeMu(writeLock), clock(serverClock) {}

  const httplib::Request& req;
  sql::Db& db;  // the books
  // Write transactions queue here rather than in SQLite's busy handler, which polls with sleeps
  // of up to 100 ms; write() takes it.
  std::mutex& writeMu;
  const Clock& clock;  // the server's clock (moved forward by tests)
  std::vector<std::pair<std::string, std::string>> pathParams;
  std::optional<AuthUser> user;
  Reply reply;
  std::string routePattern;
  std::string clientIp;  // the client's address (see http/client_address.h)

  std::string param(std::string_view name) const;
  std::string query(const std::string& name) const;  // "" when absent
  bool hasQuery(const std::string& name) const;
  std::string header(const std::string& name) const;
  std::string ip() const;
  // The request body as a JSON object; 400 when it is not one.
  const Json& body();
  // "page" and "page_size" of a list request (page_size 1 to 1000).
  Paging paging(int64_t defaultPageSize = 50) const;

  const AuthUser& me() const;  // the caller; only on routes that need sign-in
  bool can(std::string_view permission) const;
  // 403 "You do not have permission to ..." unless the caller holds it.
  void require(std::string_view permission) const;

  void ok(Json data, int status = 200);
  void okList(Json data, int64_t total, const Paging& paging);
  void okRaw(int status, std::string body, std::string contentType);
  void download(std::string bytes, std::string contentType, const std::string& fileName);
  // Streams a file as an attachment (large backups are not read into memory).
  void sendFile(const std::string& path, std::string contentType, const std::string& fileName);

  // Runs fn inside one write transaction. When the request carries an attempt key, the answer
  // fn set is stored in the same transaction, so a change and its remembered answer land
  // together or not at all.
  void write(const std::function<void(sql::Conn&)>& fn);

  // One line of the activity log (severity "info", "warn" or "critical").
  void audit(const std::string& action, const std::string& summary,
             const std::string& severity = "info", const std::string& entityType = "",
             const std::string& entityId = "");

  // Set by the router for requests whose answer is remembered under an attempt key.
  std::string attemptKey;
  std::string attemptFingerprint;
  bool attemptStored = false;

 private:
  std::optional<Json> body_;
};

// Sets an error envelope as the answer.
void setError(Reply& r, int status, const std::string& code, const std::string& message,
              const Json& details = Json::object());

// Hands the answer to the HTTP library, streaming the file of a file answer.
void writeReply(httplib::Response& res, const Reply& r);

}  // namespace corb::server
