// Notifications: alerts the server raises for its users (failed backups, banned addresses, new
// sign-ins, ticket replies). A repeat of an unread alert folds into it and raises its count.
#pragma once

#include <cstdint>
#include <string>

#include "corb/sqlite.h"

namespace corb::server {
class App;
}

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

// Outside a transaction: takes the write lock and its own transaction. Failures are logged, not
// thrown (an alert must not undo the work it reports).
void sendToHolders(App& app, const std::string& permission, const Notice& n);
void sendToUser(App& app, const std::string& userId, const Notice& n);

}  // namespace corb::server::notify
