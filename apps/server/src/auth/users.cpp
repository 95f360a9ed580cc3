#include "auth/users.h"

#include <stdexcept>

#include "auth/passwords.h"
#include "auth/permissions.h"
#include "corb/ids.h"
#include "corb/strings.h"
#include "corb/timefmt.h"
#include "db/check.h"

namespace corb::server::users {

void ensureBuiltInRoles(sql::Conn& c) {
  std::string now = utcText(nowUnix());
  for (const auto& r : builtInRoles()) {
    check(c.exec(
        "INSERT INTO roles(id, name, description, is_system, grants, created_at, updated_at) "
        "VALUES(?,?,?,1,?,?,?) ON CONFLICT(name) DO NOTHING",
        {ids::New(), r.name, r.description, dumpJson(r.grants), now, now}));
  }
}

std::optional<std::string> roleIdByName(sql::Conn& c, const std::string& name) {
  std::optional<std::string> id;
  check(c.query("SELECT id FROM roles WHERE name = ?", {name},
                [&](const sql::Row& r) { id = r.text(0); }));
  return id;
}

bool anyUser(sql::Conn& c) {
  bool found = false;
  check(c.query("SELECT 1 FROM users LIMIT 1", {}, [&](const sql::Row&) { found = true; }));
  return found;
}

std::string normaliseEmail(const std::string& email) {
  return toLowerAscii(trimSpace(email));
}

bool emailTaken(sql::Conn& c, const std::string& email, const std::string& exceptUserId) {
  bool found = false;
  check(c.query("SELECT 1 FROM users WHERE email = ? AND id <> ?",
                {normaliseEmail(email), exceptUserId}, [&](const sql::Row&) { found = true; }));
  return found;
}

std::string create(sql::Conn& c, const NewUser& u) {
  std::string id = ids::New();
  std::string now = utcText(nowUnix());
  check(c.exec(
      "INSERT INTO users(id, email, password_hash, first_name, last_name, role_id, created_at, "
      "updated_at) VALUES(?,?,?,?,?,?,?,?)",
      {id, normaliseEmail(u.email), passwords::hash(u.password), trimSpace(u.firstName),
       trimSpace(u.lastName), u.roleId, now, now}));
  return id;
}

}  // namespace corb::server::users
