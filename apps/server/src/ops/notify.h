// Notifications: alerts the server raises for its users (failed backups, banned addresses, new
// sign-ins, ticket replies). A repeat of an unread alert folds into it and raises its count.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "corb/sqlite.h"
#include "ops/clock.h"

namespace corb::server::notify {

struct Notice {
  std::string fingerprint;  // repeats of the same alert share it
  std::string title;
  std::string body;
  std::string severity;  // critical, high, medium, low, info
  std::string source;    // backups, security, account, support
};

// Inside the caller's transaction.
void toUser(sql::Conn& c, const std::string& userId, const Notice& n, int64_t now);
// To every active user whose role holds the permission, except `exceptUserId`.
void toHolders(sql::Conn& c, const std::string& permission, const Notice& n, int64_t now,
               const std::string& exceptUserId = "");

// Sends alerts outside a transaction: each takes the write lock and its own transaction.
// Failures are logged, not thrown (an alert must not undo the work it reports).
class Sender {
 public:
  Sender(sql::Db& db, std::mutex& writeMu, const Clock& clock)
      : db_(db), writeMu_(writeMu), clock_(clock) {}
  void toHolders(const std::string& permission, const Notice& n) const;
  void toUser(const std::string& userId, const Notice& n) const;

 private:
  void send(const std::function<void(sql::Conn&, int64_t)>& fn) const;
  sql::Db& db_;
  std::mutex& writeMu_;
  const Clock& clock_;
};

}  // namespace corb::server::notify
