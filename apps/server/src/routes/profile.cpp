// The signed-in user's own account: details, avatar, password, deletion.
#include "auth/passwords.h"
#include "auth/sessions.h"
#include "auth/users.h"
#include "corb/strings.h"
#include "corb/timefmt.h"
#include "db/check.h"
#include "routes/register.h"

namespace corb::server {
namespace {

// Lets signed-in users change or delete their own account. An update first gathers column changes
// and field errors from the body, stops with all errors at once if there are any, and only then
// writes. Deletion ends the user's sessions and removes the dependent rows before the account
// itself, after making sure that an owner remains. Both take the user id from the session, so a
// request cannot name another account.
void updateProfile(Ctx& ctx) {
  const auto& me = ctx.me();
  const Json& body = ctx.body();
  FieldErrors errs;
  struct Change {
    std::string column;
    std::string value;
  };
  std::vector<Change> changes;
  // A key that is absent leaves its column alone, while null counts as empty text and clears it,
  // or is refused where the field is required. The key doubles as the column name in the UPDATE
  // below.
  auto textField = [&](const char* key, size_t max, bool required) {
    const Json* m = member(body, key);
    if (!m) return;
    if (!m->is_string() && !m->is_null()) {
      errs.add(key, "Enter text.");
      return;
    }
    std::string v = m->is_string() ? trimSpace(m->get<std::string>()) : "";
    if (required && v.empty()) errs.add(key, "This cannot be empty.");
    if (v.size() > max) errs.add(key, "Use at most " + std::to_string(max) + " characters.");
    changes.push_back({key, v});
  };
  textField("first_name", 100, true);
  textField("last_name", 100, false);
  textField("job_title", 200, false);
  textField("bio", 2000, false);
  textField("avatar", 2000, false);
  if (const Json* m = member(body, "email")) {
    // A value that is not text becomes empty and so fails the address check.
    std::string email = m->is_string() ? users::normaliseEmail(m->get<std::string>()) : "";
    if (!looksLikeEmail(email)) {
      errs.add("email", "Enter a valid email address.");
    } else {
      bool taken = false;
      check(ctx.db.withConn([&](sql::Conn& c) {
        // The user's own id is passed along so that keeping the current email is not reported as
        // taken.
        taken = users::emailTaken(c, email, me.userId);
        return Error{};
      }));
      if (taken) errs.add("email", "Another account already uses this email.");
      changes.push_back({"email", email});
    }
  }
  for (const auto& c : changes) {
    if (c.column == "avatar" && !c.value.empty() && c.value.rfind("http://", 0) != 0 &&
        c.value.rfind("https://", 0) != 0) {
      errs.add("avatar", "Use the address of an uploaded picture.");
    }
  }
  std::string password;
  bool newPassword = false;
  if (const Json* m = member(body, "password"); m && !m->is_null()) {
    password = m->is_string() ? m->get<std::string>() : "";
    size_t points = 0;
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes, whose top bits are 10.
    // Eight letters é take 16 bytes but count as 8, which is just enough.
    for (unsigned char ch : password)
      if ((ch & 0xC0) != 0x80) ++points;
    if (points < 8) {
      errs.add("password", "Password must be at least 8 characters");
    } else if (password.size() > 1024) {
      errs.add("password", "Use at most 1024 characters.");
    }
    newPassword = true;
  }
  errs.throwIfAny();
  // Hashing is slow on purpose, so it is done before the write callback and only once the input
  // has passed.
  std::string hash = newPassword ? passwords::hash(password) : "";
  Json user;
  ctx.write([&](sql::Conn& c) {
    for (const auto& ch : changes) {
      // Column names come from the fixed list above, never from the request.
      check(c.exec("UPDATE users SET " + ch.column + " = ? WHERE id = ?", {ch.value, me.userId}));
    }
    if (newPassword) {
      check(c.exec("UPDATE users SET password_hash = ? WHERE id = ?", {hash, me.userId}));
      // The current session is passed as the one to keep, so the user stays signed in here while
      // the others end.
      sessions::revokeUser(c, me.userId, me.sessionId);
    }
    check(c.exec("UPDATE users SET updated_at = ? WHERE id = ?", {utcText(nowUnix()), me.userId}));
    user = *users::byId(c, me.userId, users::View::Self);
    ctx.ok(user);
  });
  // A request that changes both the password and details is logged as a password change only.
  if (newPassword) {
    ctx.audit("profile.password", "Password changed; other sessions ended", "warn", "users",
              me.userId);
  } else {
    ctx.audit("profile.update", "Profile details changed", "info", "users", me.userId);
  }
}

void deleteProfile(Ctx& ctx) {
  const auto& me = ctx.me();
  ctx.write([&](sql::Conn& c) {
    // Only an owner can be the last one, so other users skip the count. It runs in the same
    // callback as the deletion it guards.
    if (me.grants.super) {
      int64_t owners = 0;
      // Finds other active owners by the quoted star in the stored grants text.
      check(c.query(
          "SELECT count(*) FROM users u JOIN roles r ON r.id = u.role_id WHERE u.active = 1 AND "
          "u.id <> ? AND r.grants LIKE '%\"*\"%'",
          {me.userId}, [&](const sql::Row& r) { owners = r.i64(0); }));
      if (owners == 0) {
        conflict("LAST_OWNER",
                 "You are the only owner. Give another user the owner role before deleting your "
                 "account.");
      }
    }
    sessions::revokeUser(c, me.userId, "");
    // The users row goes last, after the rows in other tables that carry its id.
    for (const char* sql :
         {"DELETE FROM backup_codes WHERE user_id = ?",
          "DELETE FROM trusted_devices WHERE user_id = ?",
          "DELETE FROM pending_logins WHERE user_id = ?", "DELETE FROM users WHERE id = ?"}) {
      check(c.exec(sql, {me.userId}));
    }
    ctx.ok({{"deleted", true}});
  });
  ctx.audit("profile.delete", "Account " + me.email + " deleted by its owner", "warn", "users",
            me.userId);
}

}  // namespace

void registerProfileRoutes(Router& r) {
  r.add("PUT", "/api/v1/profile", updateProfile);
  r.add("DELETE", "/api/v1/profile", deleteProfile);
}

}  // namespace corb::server
