// Roles and the permissions they grant: listing, creating, editing and deleting them. Built-in
// roles keep their name and stay; nobody grants what they do not hold.
#include <algorithm>

#include "corb/ids.h"
#include "corb/strings.h"
#include "corb/timefmt.h"
#include "db/check.h"
#include "http/router.h"
#include "routes/people.h"

namespace corb::server::people {
namespace {

// Builds the one JSON shape that the list, read, create and update handlers return. The result
// stays null when no row matches, which readRole turns into a 404.
Json roleJson(sql::Conn& c, const std::string& id) {
  Json out;
  check(c.query(
      "SELECT r.id, r.name, r.description, r.is_system, r.grants, r.created_at, r.updated_at, "
      "(SELECT count(*) FROM users u WHERE u.role_id = r.id) FROM roles r WHERE r.id = ?",
      {id}, [&](const sql::Row& r) {
        // Stored grants that do not parse, or are not a list, are shown as an empty list, so one
        // bad row does not break the listing.
        auto grants = parseJson(r.view(4));
        Json g = grants && grants->is_array() ? *grants : Json::array();
        out = Json::object();
        out["id"] = r.text(0);
        out["name"] = r.text(1);
        out["description"] = r.text(2);
        out["is_system"] = r.i64(3) != 0;
        // Column 7 is the count subquery at the end of the select, so adding a column before it
        // shifts this index.
        out["user_count"] = r.i64(7);
        out["grants"] = g;
        // "grants" is the list as it was saved, and "expanded" is what it works out to once
        // expandGrants has resolved it.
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
    // Ids are gathered first and each role is then loaded by its own query, so roleJson does not
    // run inside the row callback of another query.
    std::vector<std::string> ids;
    // Built-in roles first, in their own order (widest first), then the company's own by name.
    check(c.query("SELECT id, name, is_system FROM roles", {},
                  [&](const sql::Row& r) { ids.push_back(r.text(0)); }));
    for (const auto& id : ids) data.push_back(roleJson(c, id));
    // Gives a built-in role its index in builtInRoles() and any other role the size of that list,
    // which puts it after them. The is_system test keeps a company role from taking a built-in
    // place by name alone.
    auto rank = [](const Json& r) -> size_t {
      const auto& built = builtInRoles();
      for (size_t i = 0; i < built.size(); ++i)
        if (r["is_system"].get<bool>() && built[i].name == r["name"]) return i;
      return built.size();
    };
    // Rank decides first and the name, ignoring ASCII case, breaks ties. Company roles share one
    // rank, so "auditor" sorts before "Billing".
    std::stable_sort(data.begin(), data.end(), [&](const Json& a, const Json& b) {
      size_t ra = rank(a), rb = rank(b);
      if (ra != rb) return ra < rb;
      return toLowerAscii(a["name"].get<std::string>()) <
             toLowerAscii(b["name"].get<std::string>());
    });
    return Error{};
  }));
  // The whole list goes out as page 1 with a page size equal to the count. The size is at least 1,
  // so an empty list does not give a page size of zero.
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

// An empty optional means the request did not set that field. updateRole leaves such a column
// alone, and createRole falls back to a default for the description.
struct RoleInput {
  std::optional<std::string> name, description;
  std::optional<Json> grants;
};

// Shared by create and update. Problems are collected in errs and the bad field stays unset, so
// callers must call errs.throwIfAny() before using the result. With creating set, a missing name
// is an error and missing grants become an empty list, so both are filled once that call has
// passed.
RoleInput readRoleInput(const Json& body, bool creating, FieldErrors& errs) {
  RoleInput in;
  if (const Json* m = member(body, "name"); m && !m->is_null()) {
    // A name that is not a string is treated as empty and gets the same error as a blank one. A
    // null name counts as absent.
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
      // Repeated grants are dropped and the first of each is kept in the order sent, so [a, b, a]
      // is stored as [a, b].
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

// exceptId leaves out the role being edited, so it does not clash with itself. createRole passes
// an empty id because its role has none yet.
bool nameTaken(sql::Conn& c, const std::string& name, const std::string& exceptId) {
  bool taken = false;
  check(c.query("SELECT 1 FROM roles WHERE name = ? AND id <> ?", {name, exceptId},
                [&](const sql::Row&) { taken = true; }));
  return taken;
}

// Compares expanded permissions, not the raw list, so a grant that stands for several permissions
// is refused unless the caller holds them all.
void requireGrantable(Ctx& ctx, const Json& grants) {
  if (!covers(ctx.me().grants, expandGrants(grants))) {
    forbidden("You cannot grant permissions you do not hold yourself.");
  }
}

// Input and grants are checked before the write starts, while the name is checked inside it, next
// to the insert that depends on the answer.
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
    // One time value fills both created_at and updated_at, so a new role shows the two as equal.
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

// Changes only the fields that were sent. The caller must cover both the role's present grants and
// the new ones: someone holding A and B cannot edit a role that grants A and C, even just to
// change its description.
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
    // A change of letter case alone, such as "Sales" to "SALES", is not treated as a rename here,
    // so it skips the built-in and duplicate checks.
    if (in.name && toLowerAscii(*in.name) != toLowerAscii(current->name)) {
      if (current->system) {
        errs.add("name", "The name of a built-in role cannot change.");
      } else if (nameTaken(c, *in.name, id)) {
        errs.add("name", "A role with this name already exists.");
      }
    }
    // Must come before the first UPDATE, so a refused name leaves the other fields unchanged too.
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
    // A built-in role can get this far with its own name in another letter case. The name is then
    // left as stored and the rest of the edit goes through.
    if (in.name && !current->system) {
      check(c.exec("UPDATE roles SET name = ? WHERE id = ?", {*in.name, id}));
    }
    if (in.description) {
      check(c.exec("UPDATE roles SET description = ? WHERE id = ?", {*in.description, id}));
    }
    if (in.grants)
      check(c.exec("UPDATE roles SET grants = ? WHERE id = ?", {dumpJson(*in.grants), id}));
    // Runs even when no other field was sent, so a successful update always sets updated_at.
    check(c.exec("UPDATE roles SET updated_at = ? WHERE id = ?", {now, id}));
    role = roleJson(c, id);
    ctx.ok(role);
  });
  // A request that carries grants is logged as a warning with the expanded permission count, even
  // if the list equals the old one. Other edits are logged as info.
  ctx.audit("roles.update",
            "Role " + role["name"].get<std::string>() + " changed" +
                (in.grants ? " (" + std::to_string(role["expanded"].size()) + " permissions)" : ""),
            in.grants ? "warn" : "info", "roles", id);
}

// The order of the checks decides the answer: an unknown role first, then a built-in one, then
// missing permissions, and the user count last. A caller who may not touch the role is therefore
// not told how many users have it.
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
    // Counted in the same write as the delete, so the answer still holds when the row is removed.
    // No user may be left pointing at a deleted role.
    int64_t users = 0;
    check(c.query("SELECT count(*) FROM users WHERE role_id = ?", {id},
                  [&](const sql::Row& r) { users = r.i64(0); }));
    if (users > 0) {
      conflict("ROLE_IN_USE", "This role is given to " + std::to_string(users) +
                                  (users == 1 ? " user" : " users") +
                                  ". Give them another role first.");
    }
    check(c.exec("DELETE FROM roles WHERE id = ?", {id}));
    // Kept outside the write because the audit entry needs the name after the row is gone.
    name = role->name;
    ctx.ok({{"id", id}, {"deleted", true}});
  });
  ctx.audit("roles.delete", "Role " + name + " deleted", "warn", "roles", id);
}

}  // namespace

// Permissions are not set here. Each handler calls ctx.require first, so a new route has to do the
// same.
void registerRoleRoutes(Router& r) {
  r.add("GET", "/api/v1/roles", listRoles);
  r.add("POST", "/api/v1/roles", createRole);
  r.add("GET", "/api/v1/roles/:id", readRole);
  r.add("PUT", "/api/v1/roles/:id", updateRole);
  r.add("DELETE", "/api/v1/roles/:id", deleteRole);
}

}  // namespace corb::server::people
