// The permission catalogue (modules, groups, features, actions), role grants and their expansion
// into single permission keys such as "invoices.create".
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "corb/json.h"

namespace corb::server {

struct Grants {
  bool super = false;  // "*": every permission
  std::set<std::string, std::less<>> keys;
  bool has(std::string_view key) const { return super || keys.count(key) > 0; }
};

// {"keys": [...], "modules": [{"key","name","groups":[{"key","name","features":[...]}]}]}
const Json& permissionCatalogue();
const std::vector<std::string>& allPermissionKeys();

// Expands grants ("*", a whole feature such as "invoices", or single keys). Unknown entries are
// left out.
Grants expandGrants(const Json& grants);
Json expandedList(const Grants& g);  // sorted keys; every key for "*"

// Checks a grants list: every entry is "*", a feature or a key of the catalogue. Returns the
// first unknown entry, or "".
std::string unknownGrant(const Json& grants);

// Readable action for messages: "invoices.create" gives "create invoices".
std::string describePermission(std::string_view key);

struct BuiltInRole {
  std::string name;
  std::string description;
  Json grants;
};
const std::vector<BuiltInRole>& builtInRoles();  // OWNER, ACCOUNTANT, CLERK, VIEWER, USER

// The feature whose permissions guard a synchronised model (lines follow their document).
std::string featureOfModel(std::string_view model);

}  // namespace corb::server
