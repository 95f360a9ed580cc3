/*
 * Stores users and roles and turns user rows into the JSON shown to clients. Reading works in
 * three parts: columns names the selected fields, fromRow picks them up by position, and byId
 * joins the two. Writing and looking up an e-mail both go through normaliseEmail, so stored and
 * searched addresses have the same form.
 */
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
  // A role whose name exists is left untouched and the new id is dropped, so this can run again at
  // any time.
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

// exceptUserId lets a user keep their own address when their profile is saved.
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

std::string columns(View view) {
  std::string out =
      "u.id, u.first_name, u.last_name, u.email, r.name, r.id, u.avatar, u.job_title, u.bio, "
      "u.active, u.totp_enabled, u.created_at, u.updated_at";
  // The extra column goes last so that positions 0 to 12 mean the same in both views. It is NULL
  // for a user without sessions.
  if (view == View::Admin)
    out += ", (SELECT max(created_at) FROM sessions s WHERE s.user_id = u.id)";
  return out;
}

Json fromRow(const sql::Row& r, View view) {
  Json u = Json::object();
  u["id"] = r.text(0);
  u["first_name"] = r.text(1);
  u["last_name"] = r.text(2);
  u["email"] = r.text(3);
  u["role"] = r.text(4);
  u["role_id"] = r.text(5);
  u["avatar"] = r.text(6);
  u["job_title"] = r.text(7);
  u["bio"] = r.text(8);
  u["active"] = r.i64(9) != 0;
  u["totp_enabled"] = r.i64(10) != 0;
  u["created_at"] = r.text(11);
  u["updated_at"] = r.text(12);
  // Position 13 exists only if the query was built with columns(View::Admin), so both calls need
  // the same view.
  if (view == View::Admin) u["last_sign_in_at"] = r.isNull(13) ? Json() : Json(utcText(r.i64(13)));
  return u;
}

std::optional<Json> byId(sql::Conn& c, const std::string& id, View view) {
  std::optional<Json> out;
  // The inner join also yields nothing for a user whose role row is absent.
  check(c.query(
      "SELECT " + columns(view) + " FROM users u JOIN roles r ON r.id = u.role_id WHERE u.id = ?",
      {id}, [&](const sql::Row& r) { out = fromRow(r, view); }));
  return out;
}

}  // namespace corb::server::users
