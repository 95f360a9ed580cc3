// The signed-in user's notifications: list with the unread count, read one, read all; and the
// alerts a user gets about their own account.
#include "corb/timefmt.h"
#include "db/check.h"
#include "ops/notify.h"
#include "routes/register.h"

namespace corb::server {
namespace {

// Serves a user's notifications and raises alerts about their own account. The list and read-one
// queries select the same nine columns in the same order, and one row converter reads them by
// position, so a change to either column list must be made in both and here. Every query on
// notifications is limited to the signed-in user's id. The account alerts work apart from the
// routes: they take a security event and hand a message to the notifier.
Json notificationFromRow(const sql::Row& r) {
  Json n = Json::object();
  n["id"] = r.text(0);
  n["title"] = r.text(1);
  n["body"] = r.text(2);
  n["severity"] = r.text(3);
  n["source"] = r.text(4);
  n["count"] = r.i64(5);
  n["read_at"] = r.isNull(6) ? Json() : Json(r.text(6));
  n["created_at"] = r.text(7);  // the latest occurrence
  n["first_at"] = r.text(8);
  return n;
}

void list(Ctx& ctx) {
  Paging paging = ctx.paging(50);
  const std::string& me = ctx.me().userId;
  bool unreadOnly = ctx.query("unread") == "true";
  Json data = Json::array();
  int64_t total = 0, unread = 0;
  check(ctx.db.withConn([&](sql::Conn& c) {
    check(c.query(
        "SELECT id, title, body, severity, source, count, read_at, created_at, first_at FROM "
        "notifications WHERE user_id = ? AND (? = 0 OR read_at IS NULL) ORDER BY created_at DESC, "
        "id DESC LIMIT ? OFFSET ?",
        {me, unreadOnly, paging.pageSize, paging.offset()},
        [&](const sql::Row& r) { data.push_back(notificationFromRow(r)); }));
    // Counts all of the user's notifications whatever the filter. The sum over no rows is NULL,
    // which coalesce turns into 0.
    check(c.query(
        "SELECT count(*), coalesce(sum(read_at IS NULL), 0) FROM notifications WHERE user_id = ?",
        {me}, [&](const sql::Row& r) {
          total = r.i64(0);
          unread = r.i64(1);
        }));
    return Error{};
  }));
  Json out = Json::object();
  out["data"] = std::move(data);
  out["unread"] = unread;
  // The total must fit the filtered list. With 12 notifications, 3 of them unread, it is 3 when
  // only unread ones are asked for and 12 otherwise, while the unread field is 3 both times.
  out["meta"] = {{"total", unreadOnly ? unread : total},
                 {"page", paging.page},
                 {"page_size", paging.pageSize}};
  ctx.okRaw(200, dumpJson(out), "application/json");
}

void readOne(Ctx& ctx) {
  std::string id = ctx.param("id");
  Json n;
  ctx.write([&](sql::Conn& c) {
    // The test for NULL keeps the time of the first reading when the request is repeated.
    check(c.exec(
        "UPDATE notifications SET read_at = ? WHERE id = ? AND user_id = ? AND read_at IS NULL",
        {utcText(ctx.clock.now()), id, ctx.me().userId}));
    check(c.query(
        "SELECT id, title, body, severity, source, count, read_at, created_at, first_at FROM "
        "notifications WHERE id = ? AND user_id = ?",
        {id, ctx.me().userId}, [&](const sql::Row& r) { n = notificationFromRow(r); }));
    // The row is read back instead of counting changes, so one that was already read still
    // succeeds. An id of another user looks the same as one that does not exist.
    if (n.is_null()) notFound("There is no such notification.");
    ctx.ok(n);
  });
}

void readAll(Ctx& ctx) {
  int64_t changed = 0;
  ctx.write([&](sql::Conn& c) {
    auto r =
        c.execChanges("UPDATE notifications SET read_at = ? WHERE user_id = ? AND read_at IS NULL",
                      {utcText(ctx.clock.now()), ctx.me().userId});
    check(r.err);
    // Counts only rows that were still unread, so a second call reports 0.
    changed = r.value;
    ctx.ok({{"updated", changed}, {"unread", 0}});
  });
}

}  // namespace

void accountAlerts(sql::Db& db, const notify::Sender& notifier, const SecurityEvent& e) {
  // An event without a user has nobody to alert.
  if (e.userId.empty()) return;
  if (e.type == "totp_disabled") {
    notifier.toUser(e.userId,
                    {"account:totp-off", "Two-factor sign-in turned off",
                     "Your account now signs in with the password alone. If you did not do "
                     "this, change your password and turn two-factor sign-in back on.",
                     "high", "security"});
    return;
  }
  if (e.type != "login_succeeded") return;
  // A sign-in from an address and program this account has not used before, while only the
  // password protects it.
  bool totp = false;
  int64_t sessions = 0, same = 0;
  check(db.query("SELECT totp_enabled FROM users WHERE id = ?", {e.userId},
                 [&](const sql::Row& r) { totp = r.i64(0) != 0; }));
  // With two-factor sign-in on, a new device raises no alert.
  if (totp) return;
  // One query counts all the user's sessions and those with this address and program. The program
  // text is cut to 300 characters before it is compared with the stored one.
  check(
      db.query("SELECT count(*), coalesce(sum(ip = ? AND user_agent = ?), 0) FROM sessions WHERE "
               "user_id = ?",
               {e.ip, e.detail.substr(0, 300), e.userId}, [&](const sql::Row& r) {
                 sessions = r.i64(0);
                 same = r.i64(1);
               }));

  // The session of this sign-in is itself among those counted, hence the limits of 1. With 4
  // sessions and 1 match the device is new and the alert goes out; with 2 matches it was seen
  // before.
  if (sessions <= 1 || same > 1) return;  // the first sign-in ever, or a known device
  std::string agent = e.detail.empty() ? "an unknown program" : e.detail.substr(0, 120);
  // The address is part of the key, so sign-ins from different addresses have different keys.
  notifier.toUser(e.userId, {"account:new-sign-in:" + e.ip, "New sign-in to your account",
                             "Someone signed in from " + e.ip + " with " + agent +
                                 ". Two-factor sign-in is off: if this was not you, change your "
                                 "password and turn it on.",
                             "medium", "security"});
}

void registerNotificationRoutes(Router& r) {
  r.add("GET", "/api/v1/notifications", list);
  r.add("POST", "/api/v1/notifications/read-all", readAll);
  r.add("POST", "/api/v1/notifications/:id/read", readOne);
}

}  // namespace corb::server
