/*
 * Holds the permission catalogue as one static table and derives the rest from it: the flat key
 * list, the feature lookup and the JSON form. Role grants are stored in short form and pass
 * through expandGrants, which resolves them against the catalogue into the single keys that
 * Grants::has tests. unknownGrant applies the same matching rules to report an entry that
 * expandGrants would drop, so the two must change together. The derived tables are built on first
 * use and then stay fixed for the life of the process.
 */
#include "auth/permissions.h"

#include <algorithm>
#include <map>

#include "corb/models.h"

namespace corb::server {
namespace {

// The key is the part before the dot in a permission key, and by itself it is also a grant for all
// the feature's actions. The name is only a label for the JSON catalogue.
struct Feature {
  const char* key;
  const char* name;
  std::vector<const char*> actions;
};
// Groups and modules only arrange the catalogue. Their keys are not grants: "documents" is unknown
// to expandGrants, while "invoices" is accepted.
struct Group {
  const char* key;
  const char* name;
  std::vector<Feature> features;
};
struct Module {
  const char* key;
  const char* name;
  std::vector<Group> groups;
};

const std::vector<const char*> kCrud = {"view", "create", "edit", "delete"};

const std::vector<Module>& modules() {
  // A feature or action added here reaches the key list, the JSON and the grant checks by itself.
  // Feature keys must stay unique across modules, because featureKeys would merge two features of
  // the same key into one entry.
  static const std::vector<Module> m = {
      {"accounting",
       "Accounting",
       {{"master-data",
         "Master data",
         {{"companies", "Companies", kCrud},
          {"accounts", "Chart of accounts", kCrud},
          {"tax_rates", "Tax rates", kCrud},
          {"contacts", "Contacts", kCrud},
          {"items", "Items", kCrud}}},
        {"documents",
         "Documents",
         {{"invoices", "Sales invoices", kCrud},
          {"bills", "Bills", kCrud},
          {"expenses", "Expenses", kCrud},
          {"payments", "Payments", kCrud},
          {"journal_entries", "Journal entries", kCrud},
          {"recurring_invoices", "Recurring invoices", kCrud}}},
        {"ledger",
         "Ledger",
         {{"posting", "Posting", {"post", "void"}}, {"reports", "Reports", {"view", "export"}}}},
        {"banking",
         "Banking",
         {{"bank", "Bank reconciliation", {"view", "import", "reconcile"}}}}}},
      {"administration",
       "Administration",
       {{"people", "People", {{"users", "Users", kCrud}, {"roles", "Roles", kCrud}}},
        {"operations",
         "Operations",
         {{"system", "System", {"view", "edit"}},
          {"audit", "Activity log", {"view"}},
          {"backups", "Backups", kCrud},
          {"uploads", "Files", {"view", "delete"}},
          {"tickets", "Support tickets", {"view", "create", "edit"}}}}}}};
  return m;
}

// feature key -> its keys
const std::map<std::string, std::vector<std::string>, std::less<>>& featureKeys() {
  // Turns "reports" into "reports.view" and "reports.export", so that a whole-feature grant needs
  // a single lookup.
  static const auto fk = [] {
    std::map<std::string, std::vector<std::string>, std::less<>> out;
    for (const auto& mod : modules())
      for (const auto& g : mod.groups)
        for (const auto& f : g.features)
          for (const char* a : f.actions) out[f.key].push_back(std::string(f.key) + "." + a);
    return out;
  }();
  return fk;
}

}  // namespace

const std::vector<std::string>& allPermissionKeys() {
  // Keys keep the order of the catalogue, which is not alphabetical: "companies.view" comes first.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const auto& mod : modules())
      for (const auto& g : mod.groups)
        for (const auto& f : g.features)
          for (const char* a : f.actions) out.push_back(std::string(f.key) + "." + a);
    return out;
  }();
  return keys;
}

const Json& permissionCatalogue() {
  // Built from the inside out: each list is complete before it goes into its parent, because the
  // parent receives a copy and would miss later additions.
  static const Json cat = [] {
    Json mods = Json::array();
    for (const auto& mod : modules()) {
      Json groups = Json::array();
      for (const auto& g : mod.groups) {
        Json features = Json::array();
        for (const auto& f : g.features) {
          Json actions = Json::array();
          for (const char* a : f.actions) actions.push_back(a);
          features.push_back({{"key", f.key}, {"name", f.name}, {"actions", actions}});
        }
        groups.push_back({{"key", g.key}, {"name", g.name}, {"features", features}});
      }
      mods.push_back({{"key", mod.key}, {"name", mod.name}, {"groups", groups}});
    }
    Json out = Json::object();
    out["keys"] = allPermissionKeys();
    out["modules"] = mods;
    return out;
  }();
  return cat;
}

// Anything but an array gives no permissions, and entries that are not strings or not in the
// catalogue are skipped, so a stale grant gives nothing and does not spoil the others. For
// example, ["reports", "bills.view", "nope"] becomes bills.view, reports.export and reports.view.
// The set absorbs overlaps such as "bills" next to "bills.view".
Grants expandGrants(const Json& grants) {
  Grants g;
  if (!grants.is_array()) return g;
  const auto& fk = featureKeys();
  const auto& all = allPermissionKeys();
  for (const auto& entry : grants) {
    if (!entry.is_string()) continue;
    const std::string s = entry.get<std::string>();
    if (s == "*") {
      // Only the flag is set and no keys are added, so code that reads keys directly must look at
      // super first.
      g.super = true;
      continue;
    }
    // Feature keys contain no dot and permission keys do, so an entry can match only one of the
    // two branches.
    if (auto it = fk.find(s); it != fk.end()) {
      g.keys.insert(it->second.begin(), it->second.end());
    } else if (std::find(all.begin(), all.end(), s) != all.end()) {
      g.keys.insert(s);
    }
  }
  return g;
}

Json expandedList(const Grants& g) {
  Json out = Json::array();
  // With "*" the key set may be empty, so the list comes from the catalogue and in its order.
  // Otherwise the set supplies the keys in alphabetical order.
  if (g.super) {
    for (const auto& k : allPermissionKeys()) out.push_back(k);
    return out;
  }
  for (const auto& k : g.keys) out.push_back(k);
  return out;
}

std::string unknownGrant(const Json& grants) {
  // There is no single entry to name here, so the result names the field itself.
  if (!grants.is_array()) return "grants";
  const auto& fk = featureKeys();
  const auto& all = allPermissionKeys();
  for (const auto& entry : grants) {
    // A value that is not a string is returned as its JSON text, so the number 5 is reported as
    // "5".
    if (!entry.is_string()) return entry.dump();
    const std::string s = entry.get<std::string>();
    if (s == "*" || fk.count(s) || std::find(all.begin(), all.end(), s) != all.end()) continue;
    return s;
  }
  return "";
}

std::string describePermission(std::string_view key) {
  auto dot = key.rfind('.');
  // Without a dot there is no action to split off, and the key is returned unchanged.
  if (dot == std::string_view::npos) return std::string(key);
  std::string feature(key.substr(0, dot));
  std::string action(key.substr(dot + 1));
  for (char& c : feature)
    if (c == '_') c = ' ';
  // These three features would read badly in the general form, which turns "tax_rates.edit" into
  // "edit tax rates". For posting, each action other than "post" is described as voiding.
  if (feature == "posting") return action == "post" ? "post documents" : "void documents";
  if (feature == "system") return action + " the system screens";
  if (feature == "audit") return "view the activity log";
  return action + " " + feature;
}

const std::vector<BuiltInRole>& builtInRoles() {
  // A bare feature name also takes in actions added to that feature later, while a dotted key
  // stays as narrow as it is. That is why the limited roles spell out "companies.view". Each entry
  // must exist in the catalogue, or expandGrants drops it silently.
  static const std::vector<BuiltInRole> roles = {
      {"OWNER", "Owns the company: every permission.", Json::array({"*"})},
      {"ACCOUNTANT", "Keeps the books: documents, posting, journal and reports.",
       Json::array(
           {"companies",          "accounts",       "tax_rates",  "contacts", "items",
            "invoices",           "bills",          "expenses",   "payments", "journal_entries",
            "recurring_invoices", "posting",        "reports",    "bank",     "audit.view",
            "backups.view",       "backups.create", "users.view", "uploads",  "tickets"})},
      {"CLERK", "Enters documents and contacts; cannot post or see reports.",
       Json::array({"companies.view", "accounts.view", "tax_rates.view", "contacts", "items",
                    "invoices", "bills", "expenses", "payments", "journal_entries.view",
                    "recurring_invoices", "uploads.view", "tickets.view", "tickets.create"})},
      {"VIEWER", "Reads the books without changing them.",
       Json::array({"companies.view", "accounts.view", "tax_rates.view", "contacts.view",
                    "items.view", "invoices.view", "bills.view", "expenses.view", "payments.view",
                    "journal_entries.view", "recurring_invoices.view", "uploads.view",
                    "tickets.view", "tickets.create"})},
      // A new account's role until someone gives it another: no access to the books.
      {"USER", "Signed in without access to the books: support tickets and the own profile.",
       Json::array({"tickets.view", "tickets.create"})}};
  return roles;
}

std::string featureOfModel(std::string_view model) {
  return std::string(corb::models::featureOf(model));
}

}  // namespace corb::server
