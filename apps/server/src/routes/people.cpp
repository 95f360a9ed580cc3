// Users and roles of the company: accounts, their role and active flag, roles with the
// permissions they grant. Nobody can hand out permissions they do not hold themselves, and the
// company always keeps an active owner (a user whose role grants everything).
#include <algorithm>

#include "auth/passwords.h"
#include "auth/permissions.h"
#include "auth/sessions.h"
#include "auth/users.h"
#include "corb/ids.h"
#include "corb/strings.h"
#include "corb/timefmt.h"
#include "db/check.h"
#include "routes/register.h"

namespace corb::server {
namespace {

Grants parseGrants(std::string_view text) {
  auto j = parseJson(text);
  return expandGrants(j ? *j : Json::array());
}

// Whether a caller holding `caller` may hand out (or manage a holder of) `target`.
bool covers(const Grants& caller, const Grants& target) {
  if (caller.super) return true;
  if (target.super) return false;
  return std::includes(caller.keys.begin(), caller.keys.end(), target.keys.begin(),
                       target.keys.end());
}

struct RoleRow {
  std::string id;
  std::string name;
  bool system = false;
  std::string grantsText;
};

std::optional<RoleRow> roleById(sql::Conn& c, const std::string& id) {
  std::optional<RoleRow> out;
  check(c.query("SELECT id, name, is_system, grants FROM roles WHERE id = ?", {id},
                [&](const sql::Row& r) {
                  out = RoleRow{r.text(0), r.text(1), r.i64(2) != 0, r.text(3)};
                }));
  return out;
}

std::optional<RoleRow> roleByName(sql::Conn& c, const std::string& name) {
  std::optional<RoleRow> out;
  check(c.query("SELECT id, name, is_system, grants FROM roles WHERE name = ?", {name},
                [&](const sql::Row& r) {
                  out = RoleRow{r.text(0), r.text(1), r.i64(2) != 0, r.text(3)};
                }));
  return out;
}

// Active users whose role grants everything, leaving out one user and one role.
int64_t ownersBesides(sql::Conn& c, const std::string& exceptUser, const std::string& exceptRole) {
  int64_t n = 0;
  check(c.query(
      "SELECT r.grants FROM users u JOIN roles r ON r.id = u.role_id WHERE u.active = 1 AND "
      "u.id <> ? AND r.id <> ?",
      {exceptUser, exceptRole}, [&](const sql::Row& r) {
        if (parseGrants(r.view(0)).super) ++n;
      }));
  return n;
}

[[noreturn]] void lastOwner() {
  conflict("LAST_OWNER",
           "The company needs an active owner. Give another user the owner role first.");
}

// ---- users -------------------------------------------------------------------------------

void listUsers(Ctx& ctx) {
  ctx.require("users.view");
  Paging paging = ctx.paging(50);
  std::string q = toLowerAscii(trimSpace(ctx.query("q")));
  std::string like = "%" + q + "%";
  std::string where =
      "(? = '' OR lower(u.first_name || ' ' || u.last_name) LIKE ? OR u.email LIKE ? OR "
      "lower(r.name) LIKE ?)";
  Json data = Json::array();
  int64_t total = 0;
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
  check(ctx.db.withConn([&](sql::Conn& c) {
    u = users::byId(c, ctx.param("id"), users::View::Admin);
    return Error{};
  }));
  if (!u) notFound("There is no such user.");
  ctx.ok(*u);
}

struct UserInput {
  std::optional<std::string> firstName, lastName, email, password, roleName;
  std::optional<bool> active;
};

UserInput readUserInput(sql::Conn& c, const Json& body, const std::string& userId, bool creating,
                        FieldErrors& errs) {
  UserInput in;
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
  std::string grants;
  bool found = false;
  check(c.query("SELECT r.grants FROM users u JOIN roles r ON r.id = u.role_id WHERE u.id = ?",
                {userId}, [&](const sql::Row& r) {
                  found = true;
                  grants = r.text(0);
                }));
  if (!found) notFound("There is no such user.");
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
  if (!userId.empty() && !parseGrants(role.grantsText).super) {
    std::optional<RoleRow> current;
    check(c.query("SELECT role_id FROM users WHERE id = ? AND active = 1", {userId},
                  [&](const sql::Row& r) { current = roleById(c, r.text(0)); }));
    if (current && parseGrants(current->grantsText).super && ownersBesides(c, userId, "") == 0) {
      lastOwner();
    }
  }
}

void createUser(Ctx& ctx) {
  ctx.require("users.create");
  const Json& body = ctx.body();
  Json user;
  ctx.write([&](sql::Conn& c) {
    FieldErrors errs;
    UserInput in = readUserInput(c, body, "", true, errs);
    errs.throwIfAny();
    auto role = roleByName(c, *in.roleName);
    if (!role) {
      errs.add("role", "Choose a role that exists.");
      errs.throwIfAny();
    }
    checkRoleChange(ctx, c, "", *role);
    std::string id = users::create(c, {*in.email, *in.password, in.firstName.value_or(""),
                                       in.lastName.value_or(""), role->id});
    if (in.active && !*in.active) check(c.exec("UPDATE users SET active = 0 WHERE id = ?", {id}));
    user = *users::byId(c, id, users::View::Admin);
    ctx.ok(user, 201);
  });
  ctx.audit("users.create",
            "Account " + user["email"].get<std::string>() + " created with the role " +
                user["role"].get<std::string>(),
            "info", "users", user["id"]);
}

void updateUser(Ctx& ctx) {
  ctx.require("users.edit");
  const Json& body = ctx.body();
  std::string id = ctx.param("id");
  Json user;
  std::vector<std::string> what;
  ctx.write([&](sql::Conn& c) {
    requireManageable(ctx, c, id);
    FieldErrors errs;
    UserInput in = readUserInput(c, body, id, false, errs);
    errs.throwIfAny();
    std::string now = utcText(nowUnix());
    if (in.roleName) {
      auto role = roleByName(c, *in.roleName);
      checkRoleChange(ctx, c, id, *role);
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
        if (!*in.active) sessions::revokeUser(c, id, "");
      }
    }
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
      check(c.exec("UPDATE users SET password_hash = ? WHERE id = ?",
                   {passwords::hash(*in.password), id}));
      // A password set by someone else ends the account's sessions (but not the caller's own).
      sessions::revokeUser(c, id, id == ctx.me().userId ? ctx.me().sessionId : "");
      what.push_back("password");
    }
    check(c.exec("UPDATE users SET updated_at = ? WHERE id = ?", {now, id}));
    user = *users::byId(c, id, users::View::Admin);
    ctx.ok(user);
  });
  std::string changes;
  for (const auto& w : what) changes += (changes.empty() ? "" : ", ") + w;
  ctx.audit("users.update",
            "Account " + user["email"].get<std::string>() + " changed" +
                (changes.empty() ? "" : ": " + changes),
            std::find(what.begin(), what.end(), "password") != what.end() ? "warn" : "info",
            "users", id);
}

void setUserRoles(Ctx& ctx) {
  ctx.require("users.edit");
  std::string id = ctx.param("id");
  const Json* ids = member(ctx.body(), "role_ids");
  FieldErrors errs;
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
    checkRoleChange(ctx, c, id, *role);
    check(c.exec("UPDATE users SET role_id = ?, updated_at = ? WHERE id = ?",
                 {role->id, utcText(nowUnix()), id}));
    roleName = role->name;
    user = *users::byId(c, id, users::View::Admin);
    ctx.ok(user);
  });
  ctx.audit("users.roles",
            "Account " + user["email"].get<std::string>() + " given the role " + roleName, "info",
            "users", id);
}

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
    check(c.query(
        "SELECT u.email, r.grants, u.active FROM users u JOIN roles r ON r.id = u.role_id WHERE "
        "u.id = ?",
        {id}, [&](const sql::Row& r) {
          email = r.text(0);
          grants = r.i64(2) != 0 ? r.text(1) : "[]";
        }));
    if (parseGrants(grants).super && ownersBesides(c, id, "") == 0) lastOwner();
    sessions::revokeUser(c, id, "");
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

// ---- roles -------------------------------------------------------------------------------

Json roleJson(sql::Conn& c, const std::string& id) {
  Json out;
  check(c.query(
      "SELECT r.id, r.name, r.description, r.is_system, r.grants, r.created_at, r.updated_at, "
      "(SELECT count(*) FROM users u WHERE u.role_id = r.id) FROM roles r WHERE r.id = ?",
      {id}, [&](const sql::Row& r) {
        auto grants = parseJson(r.view(4));
        Json g = grants && grants->is_array() ? *grants : Json::array();
        out = Json::object();
        out["id"] = r.text(0);
        out["name"] = r.text(1);
        out["description"] = r.text(2);
        out["is_system"] = r.i64(3) != 0;
        out["user_count"] = r.i64(7);
        out["grants"] = g;
        out["expanded"] = expandedList(expandGrants(g));
        out["created_at"] = r.text(5);
        out["updated_at"] = r.text(6);
      }));
  return out;
}

void listRoles(Ctx& ctx) {
  ctx.require("roles.view");
  Json data = Json::array();
  check(ctx.db.withConn([&](sql::Conn& c) {
    std::vector<std::string> ids;
    // Built-in roles first, in their own order (widest first), then the company's own by name.
    check(c.query("SELECT id, name, is_system FROM roles", {},
                  [&](const sql::Row& r) { ids.push_back(r.text(0)); }));
    for (const auto& id : ids) data.push_back(roleJson(c, id));
    auto rank = [](const Json& r) -> size_t {
      const auto& built = builtInRoles();
      for (size_t i = 0; i < built.size(); ++i)
        if (r["is_system"].get<bool>() && built[i].name == r["name"]) return i;
      return built.size();
    };
    std::stable_sort(data.begin(), data.end(), [&](const Json& a, const Json& b) {
      size_t ra = rank(a), rb = rank(b);
      if (ra != rb) return ra < rb;
      return toLowerAscii(a["name"].get<std::string>()) <
             toLowerAscii(b["name"].get<std::string>());
    });
    return Error{};
  }));
  Paging all{1, static_cast<int64_t>(std::max<size_t>(data.size(), 1))};
  ctx.okList(data, static_cast<int64_t>(data.size()), all);
}

void readRole(Ctx& ctx) {
  ctx.require("roles.view");
  Json role;
  check(ctx.db.withConn([&](sql::Conn& c) {
    role = roleJson(c, ctx.param("id"));
    return Error{};
  }));
  if (role.is_null()) notFound("There is no such role.");
  ctx.ok(role);
}

struct RoleInput {
  std::optional<std::string> name, description;
  std::optional<Json> grants;
};

RoleInput readRoleInput(const Json& body, bool creating, FieldErrors& errs) {
  RoleInput in;
  if (const Json* m = member(body, "name"); m && !m->is_null()) {
    std::string name = m->is_string() ? trimSpace(m->get<std::string>()) : "";
    if (name.empty()) {
      errs.add("name", "Name is required");
    } else if (name.size() > 50) {
      errs.add("name", "Use at most 50 characters.");
    } else {
      in.name = name;
    }
  } else if (creating) {
    errs.add("name", "Name is required");
  }
  if (const Json* m = member(body, "description"); m && !m->is_null()) {
    if (!m->is_string()) {
      errs.add("description", "Enter text.");
    } else if (trimSpace(m->get<std::string>()).size() > 500) {
      errs.add("description", "Use at most 500 characters.");
    } else {
      in.description = trimSpace(m->get<std::string>());
    }
  }
  if (const Json* m = member(body, "grants"); m && !m->is_null()) {
    if (!m->is_array()) {
      errs.add("grants", "Choose the permissions as a list.");
    } else if (std::string bad = unknownGrant(*m); !bad.empty()) {
      errs.add("grants", "Unknown permission: " + bad);
    } else {
      Json unique = Json::array();
      for (const auto& g : *m)
        if (std::find(unique.begin(), unique.end(), g) == unique.end()) unique.push_back(g);
      in.grants = unique;
    }
  } else if (creating) {
    in.grants = Json::array();
  }
  return in;
}

bool nameTaken(sql::Conn& c, const std::string& name, const std::string& exceptId) {
  bool taken = false;
  check(c.query("SELECT 1 FROM roles WHERE name = ? AND id <> ?", {name, exceptId},
                [&](const sql::Row&) { taken = true; }));
  return taken;
}

void requireGrantable(Ctx& ctx, const Json& grants) {
  if (!covers(ctx.me().grants, expandGrants(grants))) {
    forbidden("You cannot grant permissions you do not hold yourself.");
  }
}

void createRole(Ctx& ctx) {
  ctx.require("roles.create");
  FieldErrors errs;
  RoleInput in = readRoleInput(ctx.body(), true, errs);
  errs.throwIfAny();
  requireGrantable(ctx, *in.grants);
  Json role;
  ctx.write([&](sql::Conn& c) {
    if (nameTaken(c, *in.name, "")) {
      errs.add("name", "A role with this name already exists.");
      errs.throwIfAny();
    }
    std::string id = ids::New(), now = utcText(nowUnix());
    check(c.exec(
        "INSERT INTO roles(id, name, description, is_system, grants, created_at, updated_at) "
        "VALUES(?,?,?,0,?,?,?)",
        {id, *in.name, in.description.value_or(""), dumpJson(*in.grants), now, now}));
    role = roleJson(c, id);
    ctx.ok(role, 201);
  });
  ctx.audit("roles.create", "Role " + *in.name + " created", "info", "roles", role["id"]);
}

void updateRole(Ctx& ctx) {
  ctx.require("roles.edit");
  std::string id = ctx.param("id");
  FieldErrors errs;
  RoleInput in = readRoleInput(ctx.body(), false, errs);
  errs.throwIfAny();
  Json role;
  ctx.write([&](sql::Conn& c) {
    auto current = roleById(c, id);
    if (!current) notFound("There is no such role.");
    if (!covers(ctx.me().grants, parseGrants(current->grantsText))) {
      forbidden("You cannot change a role that grants permissions you do not hold yourself.");
    }
    if (in.name && toLowerAscii(*in.name) != toLowerAscii(current->name)) {
      if (current->system) {
        errs.add("name", "The name of a built-in role cannot change.");
      } else if (nameTaken(c, *in.name, id)) {
        errs.add("name", "A role with this name already exists.");
      }
    }
    errs.throwIfAny();
    if (in.grants) {
      requireGrantable(ctx, *in.grants);
      // Taking "everything" away from a role must leave the company an active owner.
      if (parseGrants(current->grantsText).super && !expandGrants(*in.grants).super &&
          ownersBesides(c, "", id) == 0) {
        lastOwner();
      }
    }
    std::string now = utcText(nowUnix());
    if (in.name && !current->system) {
      check(c.exec("UPDATE roles SET name = ? WHERE id = ?", {*in.name, id}));
    }
    if (in.description) {
      check(c.exec("UPDATE roles SET description = ? WHERE id = ?", {*in.description, id}));
    }
    if (in.grants)
      check(c.exec("UPDATE roles SET grants = ? WHERE id = ?", {dumpJson(*in.grants), id}));
    check(c.exec("UPDATE roles SET updated_at = ? WHERE id = ?", {now, id}));
    role = roleJson(c, id);
    ctx.ok(role);
  });
  ctx.audit("roles.update",
            "Role " + role["name"].get<std::string>() + " changed" +
                (in.grants ? " (" + std::to_string(role["expanded"].size()) + " permissions)" : ""),
            in.grants ? "warn" : "info", "roles", id);
}

void deleteRole(Ctx& ctx) {
  ctx.require("roles.delete");
  std::string id = ctx.param("id");
  std::string name;
  ctx.write([&](sql::Conn& c) {
    auto role = roleById(c, id);
    if (!role) notFound("There is no such role.");
    if (role->system) conflict("BUILT_IN_ROLE", "Built-in roles cannot be deleted.");
    if (!covers(ctx.me().grants, parseGrants(role->grantsText))) {
      forbidden("You cannot delete a role that grants permissions you do not hold yourself.");
    }
    int64_t users = 0;
    check(c.query("SELECT count(*) FROM users WHERE role_id = ?", {id},
                  [&](const sql::Row& r) { users = r.i64(0); }));
    if (users > 0) {
      conflict("ROLE_IN_USE", "This role is given to " + std::to_string(users) +
                                  (users == 1 ? " user" : " users") +
                                  ". Give them another role first.");
    }
    check(c.exec("DELETE FROM roles WHERE id = ?", {id}));
    name = role->name;
    ctx.ok({{"id", id}, {"deleted", true}});
  });
  ctx.audit("roles.delete", "Role " + name + " deleted", "warn", "roles", id);
}

}  // namespace

void registerPeopleRoutes(Router& r) {
  r.add("GET", "/api/v1/users", listUsers);
  r.add("POST", "/api/v1/users", createUser);
  r.add("GET", "/api/v1/users/:id", readUser);
  r.add("PUT", "/api/v1/users/:id", updateUser);
  r.add("DELETE", "/api/v1/users/:id", deleteUser);
  r.add("PUT", "/api/v1/users/:id/roles", setUserRoles);
  r.add("GET", "/api/v1/roles", listRoles);
  r.add("POST", "/api/v1/roles", createRole);
  r.add("GET", "/api/v1/roles/:id", readRole);
  r.add("PUT", "/api/v1/roles/:id", updateRole);
  r.add("DELETE", "/api/v1/roles/:id", deleteRole);
}

}  // namespace corb::server
