/*
 * Stores notices as rows for single users. The free functions work on a connection whose
 * transaction the caller controls; the Sender methods wrap them in send(), which supplies the
 * write lock, a transaction and the time. A notice for the holders of a permission becomes one row
 * per recipient, so each has their own count and read state.
 */
#include "ops/notify.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "auth/permissions.h"
#include "corb/ids.h"
#include "corb/timefmt.h"
#include "db/check.h"

namespace corb::server::notify {

void Sender::send(const std::function<void(sql::Conn&, int64_t)>& fn) const {
  std::lock_guard lock(writeMu_);
  int64_t now = clock_.now();
  Error err;
  try {
    // Errors can come back as a value or as an exception; both end up in err and are logged once.
    err = db_.transaction([&](sql::Conn& c) -> Error {
      fn(c, now);
      return {};
    });
  } catch (const std::exception& e) {
    err = fail(e.what());
  }
  if (err) {
    std::fprintf(stderr, "%s notification not stored: %s\n", localLogStamp(nowUnix()).c_str(),
                 err.message().c_str());
  }
}

void toUser(sql::Conn& c, const std::string& userId, const Notice& n, int64_t now) {
  std::string at = utcText(now);
  // Folds only into an unread row: a third repeat raises count to 3 and shows the newest text,
  // while first_at keeps the first time. Once the user has read it, no row matches and the next
  // repeat starts a new one at 1.
  auto folded = c.execChanges(
      "UPDATE notifications SET count = count + 1, title = ?, body = ?, severity = ?, "
      "created_at = ? WHERE user_id = ? AND fingerprint = ? AND read_at IS NULL",
      {n.title, n.body, n.severity, at, userId, n.fingerprint});
  check(folded.err);
  if (folded.value > 0) return;
  check(c.exec(
      "INSERT INTO notifications(id, user_id, fingerprint, title, body, severity, source, count, "
      "first_at, created_at) VALUES(?,?,?,?,?,?,?,1,?,?)",
      {ids::New(), userId, n.fingerprint, n.title, n.body, n.severity, n.source, at, at}));
}

void toHolders(sql::Conn& c, const std::string& permission, const Notice& n, int64_t now,
               const std::string& exceptUserId) {
  std::vector<std::string> recipients;
  check(c.query(
      "SELECT u.id, r.grants FROM users u JOIN roles r ON r.id = u.role_id WHERE u.active = 1", {},
      [&](const sql::Row& r) {
        auto grants = parseJson(r.view(1));
        if (expandGrants(grants ? *grants : Json::array()).has(permission) &&
            r.text(0) != exceptUserId) {
          recipients.push_back(r.text(0));
        }
      }));
  // Written only after the query has finished, so no rows are changed while it is still being
  // read.
  for (const auto& id : recipients) toUser(c, id, n, now);
}

void Sender::toHolders(const std::string& permission, const Notice& n) const {
  // The qualifier is needed: inside the class the plain name would find this member instead of the
  // free function.
  send([&](sql::Conn& c, int64_t now) { notify::toHolders(c, permission, n, now); });
}

void Sender::toUser(const std::string& userId, const Notice& n) const {
  send([&](sql::Conn& c, int64_t now) { notify::toUser(c, userId, n, now); });
}

}  // namespace corb::server::notify
