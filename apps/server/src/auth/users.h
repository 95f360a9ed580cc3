// People of the server: built-in roles and user creation, shared by setup, the demo seed and the
// user administration.
#pragma once

#include <optional>
#include <string>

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

}  // namespace corb::server::users
