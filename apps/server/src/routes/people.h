// The rules users and roles share: the roles as stored, whether a caller's permissions cover
// another set, and the count of active owners that keeps the company from losing its last one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/permissions.h"
#include "corb/sqlite.h"

namespace corb::server {

class Router;

namespace people {

Grants parseGrants(std::string_view text);

// Whether a caller holding `caller` may hand out (or manage a holder of) `target`.
bool covers(const Grants& caller, const Grants& target);

struct RoleRow {
  std::string id;
  std::string name;
  bool system = false;
  std::string grantsText;
};

std::optional<RoleRow> roleById(sql::Conn& c, const std::string& id);
std::optional<RoleRow> roleByName(sql::Conn& c, const std::string& name);

// Active users whose role grants everything, leaving out one user and one role.
int64_t ownersBesides(sql::Conn& c, const std::string& exceptUser, const std::string& exceptRole);

[[noreturn]] void lastOwner();

void registerUserRoutes(Router& r);
void registerRoleRoutes(Router& r);

}  // namespace people
}  // namespace corb::server
