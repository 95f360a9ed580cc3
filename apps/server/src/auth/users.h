// People of the server: built-in roles, user creation and how a user is shown, shared by setup,
// the demo seed, sign-in, the profile and the user administration.
#pragma once

#include <optional>
#include <string>

#include "corb/json.h"
#include "corb/sqlite.h"

namespace corb::server::users {

// Creates the built-in roles that are missing (by name); existing ones keep their grants.
void ensureBuiltInRoles(sql::Conn& c);
std::optional<std::string> roleIdByName(sql::Conn& c, const std::string& name);
bool anyUser(sql::Conn& c);

struct NewUser {
  std::string email;  // stored trimmed and lower-cased
  std::string password;
  std::string firstName;
  std::string lastName;
  std::string roleId;
};
// Inserts the user with a hashed password; returns its id. The e-mail must be free.
std::string create(sql::Conn& c, const NewUser& u);
bool emailTaken(sql::Conn& c, const std::string& email, const std::string& exceptUserId = "");
std::string normaliseEmail(const std::string& email);

// Who a user is shown to: the user themself (sign-in, "/auth/me", the profile) or the user
// administration, which also sees when the user last signed in (last_sign_in_at).
enum class View { Self, Admin };

// The columns fromRow reads, for "SELECT <columns> FROM users u JOIN roles r ON r.id = u.role_id".
std::string columns(View view);
Json fromRow(const sql::Row& r, View view);
// The user with this id, or nullopt when there is none.
std::optional<Json> byId(sql::Conn& c, const std::string& id, View view);

}  // namespace corb::server::users
