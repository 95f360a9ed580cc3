// Users and roles of the company: accounts, their role and active flag, roles with the
// permissions they grant. Nobody can hand out permissions they do not hold themselves, and the
// company always keeps an active owner (a user whose role grants everything).
#include "routes/people.h"

#include <algorithm>

#include "corb/json.h"
#include "db/check.h"
#include "routes/register.h"

namespace corb::server {
namespace people {
namespace {

std::optional<RoleRow> roleWhere(sql::Conn& c, const char* column, const std::string& value) {
  std::optional<RoleRow> out;
  check(
      c.query(std::string("SELECT id, name, is_system, grants FROM roles WHERE ") + column + " = ?",
              {value}, [&](const sql::Row& r) {
                out = RoleRow{r.text(0), r.text(1), r.i64(2) != 0, r.text(3)};
              }));
  return out;
}

}  // namespace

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

std::optional<RoleRow> roleById(sql::Conn& c, const std::string& id) {
  return roleWhere(c, "id", id);
}

std::optional<RoleRow> roleByName(sql::Conn& c, const std::string& name) {
  return roleWhere(c, "name", name);
}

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

}  // namespace people

void registerPeopleRoutes(Router& r) {
  people::registerUserRoutes(r);
  people::registerRoleRoutes(r);
}

}  // namespace corb::server
