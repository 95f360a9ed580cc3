// The company's user accounts: listing, creating, editing, their role and active flag, and
// deleting them. A caller manages only users whose permissions are within their own.
#include <algorithm>

#include "auth/passwords.h"
#include "auth/sessions.h"
#include "auth/users.h"
#include "corb/strings.h"
#include "corb/timefmt.h"
#include "db/check.h"
#include "http/router.h"
#include "routes/people.h"

namespace corb::server::people {
namespace {

// Finds users by a part of their full name, email or role name, ignoring case in the search text.
// An empty search lists everyone, since the first condition of the filter is then true.
void listUsers(Ctx& ctx) {
  ctx.require("users.view");
  Paging paging = ctx.paging(50);
  std::string q = toLowerAscii(trimSpace(ctx.query("q")));
  std::string like = "%" + q + "%";
  // Shared by the page query and the count, so that the total fits the list. It takes four values
  // in this order: the bare search text, then the pattern three times.
  std::string where =
      "(? = '' OR lower(u.first_name || ' ' || u.last_name) LIKE ? OR u.email LIKE ? OR "
      "lower(r.name) LIKE ?)";
  Json data = Json::array();
  int64_t total = 0;
  // Both queries run on the same connection. Their errors go through the inner checks, so the
  // lambda itself ends with an empty Error.
  check(ctx.db.withConn([&](sql::Conn& c) {
    check(c.query("SELECT " + users::columns(users::View::Admin) +
                      " FROM users u JOIN roles r ON r.id = u.role_id WHERE " + where +
                      " ORDER BY u.created_at, u.id LIMIT ? OFFSET ?",
                  {q, like, like, like, paging.pageSize, paging.offset()}, [&](const sql::Row& r) {
                    data.push_back(users::fromRow(r, users::View::Admin));
                  }));
    check(c.query("SELECT count(*) FROM users u JOIN roles r ON r.id = u.role_id WHERE " + where,
                  {q, like, like, like}, [&](const sql::Row& r) { total = r.i64(0); }));
    return Error{};
  }));
  ctx.okList(std::move(data), total, paging);
}

void readUser(Ctx& ctx) {
  ctx.require("users.view");
  std::optional<Json> u;
  // u stays empty when the id is unknown, and the 404 is raised after the connection has been
  // given back.
  check(ctx.db.withConn([&](sql::Conn& c) {
    u = users::byId(c, ctx.param("id"), users::View::Admin);
    return Error{};
  }));
  if (!u) notFound("There is no such user.");
  ctx.ok(*u);
}

// An empty field means that the request left it out or sent null, so an update must leave that
// column alone. password is still the plain text here and is hashed by whoever stores it; roleName
// is a name, to be looked up again for its id.
struct UserInput {
  std::optional<std::string> firstName, lastName, email, password, roleName;
  std::optional<bool> active;
};

// Gathers all problems in errs instead of stopping at the first, so that a form can show them
// together. Callers must call errs.throwIfAny() before using the result, since a refused field is
// simply left empty. With creating set, email and password are required and the role gets a
// default; userId is empty for a new account.
UserInput readUserInput(sql::Conn& c, const Json& body, const std::string& userId, bool creating,
                        FieldErrors& errs) {
  UserInput in;
  // Missing and null both leave the field unset, so null does not clear a name, while an empty
  // string does. The limit is counted in bytes after trimming.
  auto name = [&](const char* key, std::optional<std::string>& out) {
    const Json* m = member(body, key);
    if (!m || m->is_null()) return;
    if (!m->is_string()) return errs.add(key, "Enter text.");
    std::string v = trimSpace(m->get<std::string>());
    if (v.size() > 100) return errs.add(key, "Use at most 100 characters.");
    out = v;
  };
  name("first_name", in.firstName);
  name("last_name", in.lastName);
  if (const Json* m = member(body, "email"); m && !m->is_null()) {
    // A value that is not a string goes on as an empty one, so it needs no message of its own.
    std::string email = m->is_string() ? users::normaliseEmail(m->get<std::string>()) : "";
    if (!looksLikeEmail(email) || email.size() > 320) {
      errs.add("email", "Enter a valid email address.");
    } else if (users::emailTaken(c, email, userId)) {
      errs.add("email", "Another account already uses this email.");
    } else {
      in.email = email;
    }
  } else if (creating) {
    errs.add("email", "Enter a valid email address.");
  }
  if (const Json* m = member(body, "password"); m && !m->is_null()) {
    std::string pw = m->is_string() ? m->get<std::string>() : "";
    size_t points = 0;
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes, which have the form
    // 10xxxxxx. Eight letters "é" are 16 bytes but 8 characters and pass, while four of them are 8
    // bytes and do not. The upper limit below is in bytes, which bounds the input to the hash.
    for (unsigned char ch : pw)
      if ((ch & 0xC0) != 0x80) ++points;
    if (points < 8) {
      errs.add("password", "Password must be at least 8 characters");
    } else if (pw.size() > 1024) {
      errs.add("password", "Use at most 1024 characters.");
    } else {
      in.password = pw;
    }
  } else if (creating) {
    errs.add("password", "Password must be at least 8 characters");
  }
  if (const Json* m = member(body, "role"); m && !m->is_null()) {
    std::string role = m->is_string() ? trimSpace(m->get<std::string>()) : "";
    // The name must exist already, which lets updateUser use its own lookup without testing it
    // again.
    if (role.empty() || !roleByName(c, role)) {
      errs.add("role", "Choose a role that exists.");
    } else {
      in.roleName = role;
    }
  } else if (creating) {
    in.roleName = "USER";  // the role of a new account until someone gives it another
  }
  if (const Json* m = member(body, "active"); m && !m->is_null()) {
    if (!m->is_boolean()) {
      errs.add("active", "Choose true or false.");
    } else {
      in.active = m->get<bool>();
    }
  }
  return in;
}

// The caller may manage this user only when the user's permissions are within the caller's.
void requireManageable(Ctx& ctx, sql::Conn& c, const std::string& userId) {
  // The flag is kept apart from the grants so that an unknown id gives a 404 and is not taken for
  // a user without permissions.
  std::string grants;
  bool found = false;
  check(c.query("SELECT r.grants FROM users u JOIN roles r ON r.id = u.role_id WHERE u.id = ?",
                {userId}, [&](const sql::Row& r) {
                  found = true;
                  grants = r.text(0);
                }));
  if (!found) notFound("There is no such user.");
  // The order of the arguments matters: the first set must contain the second. Callers run this
  // before they change anything.
  if (!covers(ctx.me().grants, parseGrants(grants))) {
    forbidden("You cannot change an account that holds permissions you do not hold yourself.");
  }
}

// Checks a role change for a user: the caller must hold the role's permissions, and the last
// owner keeps the owner role.
void checkRoleChange(Ctx& ctx, sql::Conn& c, const std::string& userId, const RoleRow& role) {
  if (!covers(ctx.me().grants, parseGrants(role.grantsText))) {
    forbidden("You cannot give a role with permissions you do not hold yourself.");
  }
  // A new account has no id yet and cannot be the last owner, and a role that is itself super
  // cannot lower the number of owners. The lookup is needed only for the other cases.
  if (!userId.empty() && !parseGrants(role.grantsText).super) {
    std::optional<RoleRow> current;
    // A user who is switched off yields no row, so current stays empty and the change is allowed:
    // such an account does not count as the owner to be kept.
    check(c.query("SELECT role_id FROM users WHERE id = ? AND active = 1", {userId},
                  [&](const sql::Row& r) { current = roleById(c, r.text(0)); }));
    if (current && parseGrants(current->grantsText).super && ownersBesides(c, userId, "") == 0) {
      lastOwner();
    }
  }
}

// Validates, checks the role against the caller's permissions and inserts, all inside one write,
// so the checks and the insert work on the same connection. The activity log entry follows after
// the write.
void createUser(Ctx& ctx) {
  ctx.require("users.create");
  const Json& body = ctx.body();
  Json user;
  ctx.write([&](sql::Conn& c) {
    FieldErrors errs;
    UserInput in = readUserInput(c, body, "", true, errs);
    errs.throwIfAny();
    auto role = roleByName(c, *in.roleName);
    // A role named in the request was found during validation, but the default "USER" was not
    // looked up there, so it may be missing.
    if (!role) {
      errs.add("role", "Choose a role that exists.");
      errs.throwIfAny();
    }
    // The empty id skips the last-owner rule and leaves the test that the caller holds the role's
    // permissions.
    checkRoleChange(ctx, c, "", *role);
    std::string id = users::create(c, {*in.email, *in.password, in.firstName.value_or(""),
                                       in.lastName.value_or(""), role->id});
    // The values given to users::create include no active flag, so an account that should start
    // switched off is changed right after, within the same write.
    if (in.active && !*in.active) check(c.exec("UPDATE users SET active = 0 WHERE id = ?", {id}));
    user = *users::byId(c, id, users::View::Admin);
    ctx.ok(user, 201);
  });
  ctx.audit("users.create",
            "Account " + user["email"].get<std::string>() + " created with the role " +
                user["role"].get<std::string>(),
            "info", "users", user["id"]);
}

// Changes only the fields that were sent, in the order role, active flag, names and email,
// password. Each step adds a word to what when a row really changed, and the activity log entry is
// built from that list after the write.
void updateUser(Ctx& ctx) {
  ctx.require("users.edit");
  const Json& body = ctx.body();
  std::string id = ctx.param("id");
  Json user;
  std::vector<std::string> what;
  ctx.write([&](sql::Conn& c) {
    // Comes before the input is read, so a caller who may not manage the account learns nothing
    // from the field errors, such as whether an email is taken.
    requireManageable(ctx, c, id);
    FieldErrors errs;
    UserInput in = readUserInput(c, body, id, false, errs);
    errs.throwIfAny();
    std::string now = utcText(nowUnix());
    if (in.roleName) {
      auto role = roleByName(c, *in.roleName);
      checkRoleChange(ctx, c, id, *role);
      // The role_id <> ? condition makes a request for the role the user already has count as 0
      // changed rows, so it is not logged as a change.
      auto changed = c.execChanges("UPDATE users SET role_id = ? WHERE id = ? AND role_id <> ?",
                                   {role->id, id, role->id});
      check(changed.err);
      if (changed.value > 0) what.push_back("role " + role->name);
    }
    if (in.active) {
      if (!*in.active) {
        if (id == ctx.me().userId) {
          conflict("SELF", "You cannot switch off your own account.");
        }
        // Read again here because the role may have been changed a few lines above. A request that
        // takes an owner to an ordinary role and switches the account off is judged by the new
        // role; the loss of the owner was already checked by checkRoleChange.
        std::string grants;
        check(
            c.query("SELECT r.grants FROM users u JOIN roles r ON r.id = u.role_id WHERE u.id = ?",
                    {id}, [&](const sql::Row& r) { grants = r.text(0); }));
        if (parseGrants(grants).super && ownersBesides(c, id, "") == 0) lastOwner();
      }
      auto changed = c.execChanges("UPDATE users SET active = ? WHERE id = ? AND active <> ?",
                                   {*in.active, id, *in.active});
      check(changed.err);
      if (changed.value > 0) {
        what.push_back(*in.active ? "switched on" : "switched off");
        // Runs only when the flag really went from on to off, so that open sessions do not outlive
        // the account's access.
        if (!*in.active) sessions::revokeUser(c, id, "");
      }
    }
    // Holds pointers to the optionals, so *value is the optional and **value its text. Both name
    // columns share the label "name", which is why the list is searched before a label is added:
    // changing both is logged once.
    for (auto [field, value, label] :
         {std::tuple{"first_name", &in.firstName, "name"},
          std::tuple{"last_name", &in.lastName, "name"}, std::tuple{"email", &in.email, "email"}}) {
      if (!*value) continue;
      // Column names come from the fixed list above, never from the request.
      auto changed = c.execChanges(
          std::string("UPDATE users SET ") + field + " = ? WHERE id = ? AND " + field + " <> ?",
          {**value, id, **value});
      check(changed.err);
      if (changed.value > 0 && std::find(what.begin(), what.end(), label) == what.end()) {
        what.push_back(label);
      }
    }
    if (in.password) {
      // The new password is not compared with the old one, so sending one always counts as a
      // change and ends sessions. Only its hash is stored, and the log gets just the word
      // "password".
      check(c.exec("UPDATE users SET password_hash = ? WHERE id = ?",
                   {passwords::hash(*in.password), id}));
      // A password set by someone else ends the account's sessions (but not the caller's own).
      sessions::revokeUser(c, id, id == ctx.me().userId ? ctx.me().sessionId : "");
      what.push_back("password");
    }
    // Set even when every value sent was already in place.
    check(c.exec("UPDATE users SET updated_at = ? WHERE id = ?", {now, id}));
    user = *users::byId(c, id, users::View::Admin);
    ctx.ok(user);
  });
  // Joins the labels with commas, as in "role USER, name, password". A password among them raises
  // the entry from "info" to "warn".
  std::string changes;
  for (const auto& w : what) changes += (changes.empty() ? "" : ", ") + w;
  ctx.audit("users.update",
            "Account " + user["email"].get<std::string>() + " changed" +
                (changes.empty() ? "" : ": " + changes),
            std::find(what.begin(), what.end(), "password") != what.end() ? "warn" : "info",
            "users", id);
}

// Takes a list, but a user row has a single role_id, so exactly one id is accepted. Unlike
// updateUser, which takes a role by its name, this goes by the role's id.
void setUserRoles(Ctx& ctx) {
  ctx.require("users.edit");
  std::string id = ctx.param("id");
  const Json* ids = member(ctx.body(), "role_ids");
  FieldErrors errs;
  // The order of the conditions matters: the first element is read only once the value is known to
  // be an array of one.
  if (!ids || !ids->is_array() || ids->size() != 1 || !(*ids)[0].is_string()) {
    errs.add("role_ids", "Choose one role.");
  }
  errs.throwIfAny();
  std::string roleId = (*ids)[0].get<std::string>();
  Json user;
  std::string roleName;
  ctx.write([&](sql::Conn& c) {
    requireManageable(ctx, c, id);
    auto role = roleById(c, roleId);
    if (!role) {
      errs.add("role_ids", "Choose a role that exists.");
      errs.throwIfAny();
    }
    // Runs before the UPDATE because it reads the user's present role from the table.
    checkRoleChange(ctx, c, id, *role);
    check(c.exec("UPDATE users SET role_id = ?, updated_at = ? WHERE id = ?",
                 {role->id, utcText(nowUnix()), id}));
    // Copied out because role ends with the lambda, while the log entry is written after it.
    roleName = role->name;
    user = *users::byId(c, id, users::View::Admin);
    ctx.ok(user);
  });
  ctx.audit("users.roles",
            "Account " + user["email"].get<std::string>() + " given the role " + roleName, "info",
            "users", id);
}

// Removes the account with its sessions and the rows listed below in a single write. The caller's
// own account is refused before any of that begins.
void deleteUser(Ctx& ctx) {
  ctx.require("users.delete");
  std::string id = ctx.param("id");
  if (id == ctx.me().userId) {
    conflict("SELF", "You cannot delete your own account here. Use your profile instead.");
  }
  std::string email;
  ctx.write([&](sql::Conn& c) {
    requireManageable(ctx, c, id);
    std::string grants;
    // The email is read now because the log entry needs it after the row is gone.
    check(c.query(
        "SELECT u.email, r.grants, u.active FROM users u JOIN roles r ON r.id = u.role_id WHERE "
        "u.id = ?",
        {id}, [&](const sql::Row& r) {
          email = r.text(0);
          // An owner who is switched off is treated as having no grants, so the last-owner rule
          // does not hold up the deletion; that rule protects the last active owner.
          grants = r.i64(2) != 0 ? r.text(1) : "[]";
        }));
    if (parseGrants(grants).super && ownersBesides(c, id, "") == 0) lastOwner();
    sessions::revokeUser(c, id, "");
    // The users row goes last, after the rows in other tables that carry its id.
    for (const char* sql :
         {"DELETE FROM backup_codes WHERE user_id = ?",
          "DELETE FROM trusted_devices WHERE user_id = ?",
          "DELETE FROM pending_logins WHERE user_id = ?",
          "DELETE FROM notifications WHERE user_id = ?",
          "DELETE FROM dashboard_layouts WHERE user_id = ?", "DELETE FROM users WHERE id = ?"}) {
      check(c.exec(sql, {id}));
    }
    ctx.ok({{"id", id}, {"deleted", true}});
  });
  ctx.audit("users.delete", "Account " + email + " deleted", "warn", "users", id);
}

}  // namespace

// The handlers do their own permission checks, users.view, users.create, users.edit or
// users.delete, so a new route must bring its own as well.
void registerUserRoutes(Router& r) {
  r.add("GET", "/api/v1/users", listUsers);
  r.add("POST", "/api/v1/users", createUser);
  r.add("GET", "/api/v1/users/:id", readUser);
  r.add("PUT", "/api/v1/users/:id", updateUser);
  r.add("DELETE", "/api/v1/users/:id", deleteUser);
  r.add("PUT", "/api/v1/users/:id/roles", setUserRoles);
}

}  // namespace corb::server::people
