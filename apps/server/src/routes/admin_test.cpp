// Users, roles, tickets, notifications, activity and the operators' figures.
#include "auth/permissions.h"
#include "corb/ids.h"
#include "testing/server_fixture.h"

namespace corb::server::testing {
namespace {

// Lookup helpers shared by the tests below. Apart from roleId they go through the HTTP API, so
// they need a token whose role may read the endpoint in question.
class Admin : public ServerTest {
 protected:
  // Returns an empty string when the answer has no id, so a test that depends on the id should
  // check it first.
  std::string userIdOf(const std::string& token) {
    return get("/api/v1/auth/me", token).data().value("id", "");
  }
  // Reads the database directly, which lets a test find a built-in role's id without a token that
  // may list roles.
  std::string roleId(const std::string& name) {
    return app->db().queryText("SELECT id FROM roles WHERE name = ?", {name}).value;
  }
  // The query is appended to an existing query string, so it has to start with "&", as in
  // "&severity=warn". One page of 200 events is fetched; a test that logs more than that would
  // miss the oldest ones.
  Json activity(const std::string& token, const std::string& query = "") {
    return get("/api/v1/user-activity?page_size=200" + query, token).data();
  }
  static bool hasAction(const Json& events, const std::string& action) {
    for (const auto& e : events)
      if (e["action"] == action) return true;
    return false;
  }
};

// Runs each endpoint once without a token and once for each of five built-in roles. The expected
// result is worked out from the role definitions, so a changed grant needs no edit here, while a
// new endpoint needs a new row.
TEST_F(Admin, EveryAdministrationEndpointChecksItsPermission) {
  std::string owner = setupCompany();
  std::map<std::string, std::string> tokens = {{"OWNER", owner}};
  for (const char* role : {"ACCOUNTANT", "CLERK", "VIEWER", "USER"})
    tokens[role] = userWithRole(role);
  // A separate account serves as the target of the edits, so the PUT rows do not touch the users
  // whose tokens are being tried.
  std::string target = userIdOf(userWithRole("VIEWER"));
  std::string customRole =
      post("/api/v1/roles", {{"name", "TEMP"}, {"grants", Json::array()}}, owner)
          .data()
          .value("id", "");
  // An id that belongs to nothing. A role that may delete gets past the permission check without
  // removing anything, so the same row can be repeated for the next role and later rows still find
  // their data.
  std::string missing = ids::New();
  std::string ticket =
      post("/api/v1/tickets", {{"subject", "Permissions"}}, owner).data().value("id", "");
  // The test makes no backup of this name; as with the missing id, the rows that use it are about
  // who gets past the permission check.
  std::string backup = "corbellane-20200101-000000-manual.db";
  struct Case {
    std::string method, path;
    Json body;
    std::string permission;  // "" when any signed-in user may
  };
  // Many bodies are empty objects on purpose. A role without the permission must get 403 and not a
  // validation error, which holds only if the handler checks the permission before it looks at the
  // body.
  std::vector<Case> cases = {
      {"GET", "/api/v1/users?page_size=1", nullptr, "users.view"},
      {"GET", "/api/v1/users/" + target, nullptr, "users.view"},
      {"POST", "/api/v1/users", Json::object(), "users.create"},
      {"PUT", "/api/v1/users/" + target, Json::object(), "users.edit"},
      {"PUT", "/api/v1/users/" + target + "/roles", Json::object(), "users.edit"},
      {"DELETE", "/api/v1/users/" + missing, nullptr, "users.delete"},
      {"GET", "/api/v1/roles", nullptr, "roles.view"},
      {"GET", "/api/v1/roles/" + customRole, nullptr, "roles.view"},
      {"POST", "/api/v1/roles", Json::object(), "roles.create"},
      {"PUT", "/api/v1/roles/" + customRole, Json::object(), "roles.edit"},
      {"DELETE", "/api/v1/roles/" + missing, nullptr, "roles.delete"},
      {"GET", "/api/v1/user-activity?page_size=8", nullptr, "audit.view"},
      {"GET", "/api/v1/user-activity/stats", nullptr, "audit.view"},
      {"GET", "/api/v1/admin/cron/tasks", nullptr, "system.view"},
      {"GET", "/api/v1/admin/jobs/stats", nullptr, "system.view"},
      {"GET", "/api/v1/admin/observability/summary", nullptr, "system.view"},
      {"GET", "/api/v1/admin/security/summary", nullptr, "system.view"},
      {"DELETE", "/api/v1/admin/security/bans/192.0.2.1", nullptr, "system.edit"},
      {"GET", "/api/v1/local-backups", nullptr, "backups.view"},
      {"PUT", "/api/v1/local-backups/settings", Json::object(), "backups.edit"},
      {"DELETE", "/api/v1/local-backups/restore", nullptr, "backups.edit"},
      {"GET", "/api/v1/local-backups/" + backup + "/download", nullptr, "backups.view"},
      {"POST", "/api/v1/local-backups/" + backup + "/restore", Json::object(), "backups.edit"},
      {"DELETE", "/api/v1/local-backups/" + backup, nullptr, "backups.delete"},
      {"GET", "/api/v1/import/contacts/template", nullptr, "contacts.create"},
      {"GET", "/api/v1/import/items/template", nullptr, "items.create"},
      {"GET", "/api/v1/import/accounts/template", nullptr, "accounts.create"},
      {"GET", "/api/v1/import/tax-rates/template", nullptr, "tax_rates.create"},
      {"GET", "/api/v1/import/opening-balances/template", nullptr, "posting.post"},
      {"POST", "/api/v1/import/contacts", Json::object(), "contacts.create"},
      {"GET", "/api/v1/tickets?status=open", nullptr, "tickets.view"},
      {"POST", "/api/v1/tickets", Json::object(), "tickets.create"},
      {"GET", "/api/v1/tickets/" + ticket, nullptr, "tickets.view"},
      {"POST", "/api/v1/tickets/" + ticket + "/reply", Json::object(), "tickets.view"},
      {"PATCH", "/api/v1/tickets/" + ticket + "/close", nullptr, "tickets.view"},
      {"PATCH", "/api/v1/tickets/" + ticket + "/reopen", nullptr, "tickets.view"},
      {"POST", "/api/v1/local-backups", Json::object(), "backups.create"},
      {"POST", "/api/v1/import/opening-balances", Json::object(), "posting.post"},
      {"POST", "/api/v1/notifications/" + missing + "/read", Json::object(), ""},
      {"GET", "/api/v1/uploads?page_size=60", nullptr, "uploads.view"},
      {"GET", "/api/v1/notifications", nullptr, ""},
      {"POST", "/api/v1/notifications/read-all", Json::object(), ""},
      {"GET", "/api/v1/dashboard-layout", nullptr, ""},
      {"PUT", "/api/v1/dashboard-layout", {{"widgets", {{"Users", true}}}}, ""},
      {"GET", "/api/v1/permissions", nullptr, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.method, c.path, c.body).status, 401) << c.method << " " << c.path;
    for (const auto& [role, token] : tokens) {
      // An empty permission starts as allowed for everybody. Otherwise the role's grants are
      // expanded and searched; a token key that matches no built-in role name would stay at false
      // and expect 403.
      bool allowed = c.permission.empty();
      for (const auto& r : builtInRoles())
        if (r.name == role) allowed = allowed || expandGrants(r.grants).has(c.permission);
      int status = call(c.method, c.path, c.body, {}, token).status;
      if (allowed) {
        // Allowed does not mean successful: 404 for the missing id or 422 for an empty body is
        // fine here. What fails the row is 401, 403 or a server error.
        EXPECT_TRUE(status != 403 && status != 401 && status < 500)
            << role << " " << c.method << " " << c.path << " -> " << status;
      } else {
        EXPECT_EQ(status, 403) << role << " " << c.method << " " << c.path;
      }
    }
  }
  // Refusals are in the activity log as warnings.
  auto refused = activity(owner, "&severity=warn");
  EXPECT_TRUE(hasAction(refused, "access.denied"));
}

// Follows one new account through creation, promotion, switching off, reactivation and ownership.
// The steps build on each other: the owner can step down only after the second account has become
// an owner, and is deleted by it at the end.
TEST_F(Admin, UsersAreCreatedChangedAndDeletedWithTheirRules) {
  std::string owner = setupCompany();
  std::string ownerId = userIdOf(owner);
  // Mixed case and a trailing space in the address are deliberate; the created account must show
  // it trimmed and in lower case.
  Json body = {{"first_name", "Brian"}, {"last_name", "K"}, {"email", "Brian@Example.com "},
               {"role", "CLERK"},       {"active", true},   {"password", "a long password"}};
  struct Bad {
    std::string key;
    Json value;
    std::string field;
  };
  // Each row spoils one field of an otherwise valid body, so the 422 can be put down to that
  // field, and its name must appear in the error details. The second row uses the address the
  // owner already has.
  for (const auto& b : std::vector<Bad>{{"email", "nope", "email"},
                                        {"email", "owner@example.com", "email"},
                                        {"password", "short", "password"},
                                        {"role", "NOBODY", "role"},
                                        {"active", "yes", "active"}}) {
    Json bad = body;
    bad[b.key] = b.value;
    auto r = post("/api/v1/users", bad, owner);
    EXPECT_EQ(r.status, 422) << b.key;
    EXPECT_TRUE(r.json["error"]["details"].contains(b.field)) << r.body;
  }
  auto created = post("/api/v1/users", body, owner);
  ASSERT_EQ(created.status, 201) << created.body;
  std::string id = created.data()["id"];
  EXPECT_EQ(created.data()["email"], "brian@example.com");
  EXPECT_EQ(created.data()["role"], "CLERK");
  auto list = get("/api/v1/users?page_size=1", owner);
  // The total counts all users, here the owner and the new account, while the page holds one. It
  // also shows that none of the refused bodies above left an account behind.
  EXPECT_EQ(list.json["meta"]["total"], 2);
  EXPECT_EQ(list.data().size(), 1u);

  std::string brian = login("brian@example.com", "a long password");
  // The token from this sign-in is used again after the promotion. The change from 403 to 200
  // shows that permissions are looked up for the request and not fixed when the token is issued.
  EXPECT_EQ(get("/api/v1/reports/trial-balance", brian).status, 403);
  auto promoted =
      put("/api/v1/users/" + id + "/roles", {{"role_ids", {roleId("ACCOUNTANT")}}}, owner);
  ASSERT_EQ(promoted.status, 200) << promoted.body;
  EXPECT_EQ(promoted.data()["role"], "ACCOUNTANT");
  EXPECT_EQ(get("/api/v1/reports/trial-balance", brian).status, 200);  // the very next request

  // A new account without a role gets the one without access to the books.
  auto plain =
      post("/api/v1/users", {{"email", "p@example.com"}, {"password", "password-123"}}, owner);
  ASSERT_EQ(plain.status, 201) << plain.body;
  EXPECT_EQ(plain.data()["role"], "USER");

  // Switching an account off ends its sessions; its password can be reset by the owner.
  ASSERT_EQ(put("/api/v1/users/" + id, {{"active", false}}, owner).status, 200);
  EXPECT_EQ(get("/api/v1/auth/me", brian).status, 401);
  // Reactivation and the new password go in one request; the sign-in below needs both to have been
  // applied.
  ASSERT_EQ(put("/api/v1/users/" + id, {{"active", true}, {"password", "another password"}}, owner)
                .status,
            200);
  EXPECT_FALSE(login("brian@example.com", "another password").empty());

  // The company keeps an owner, and nobody deletes themself here.
  EXPECT_EQ(del("/api/v1/users/" + ownerId, owner).status, 409);
  // Checks the error code too, since a 409 alone would not tell the last-owner rule from another
  // conflict.
  EXPECT_EQ(put("/api/v1/users/" + ownerId, {{"role", "CLERK"}}, owner).json["error"]["code"],
            "LAST_OWNER");
  EXPECT_EQ(put("/api/v1/users/" + ownerId, {{"active", false}}, owner).status, 409);
  // With a second owner in place the same kind of demotion that was refused above goes through,
  // even though the first owner makes it on their own account.
  ASSERT_EQ(put("/api/v1/users/" + id, {{"role", "OWNER"}}, owner).status, 200);
  EXPECT_EQ(put("/api/v1/users/" + ownerId, {{"role", "VIEWER"}}, owner).status, 200);
  EXPECT_EQ(get("/api/v1/users", owner).status, 403);  // the demotion took effect at once

  // A fresh sign-in is needed, because switching the account off ended the session behind the
  // earlier token.
  std::string second = login("brian@example.com", "another password");
  // The first owner is now a VIEWER and is deleted by somebody else, so neither the last-owner
  // rule nor the ban on deleting oneself applies.
  auto gone = del("/api/v1/users/" + ownerId, second);
  ASSERT_EQ(gone.status, 200) << gone.body;
  EXPECT_EQ(get("/api/v1/users/" + ownerId, second).status, 404);
  // Read with the second owner's token, as the first owner's account no longer exists. The four
  // actions match the steps above; users.roles comes from the separate roles endpoint.
  auto events = activity(second);
  for (const char* a : {"users.create", "users.roles", "users.update", "users.delete"}) {
    EXPECT_TRUE(hasAction(events, a)) << a;
  }
}

// Compares whole objects instead of chosen fields, so a field added to one view of a user and not
// to the others fails the test.
TEST_F(Admin, AUserReadsTheSameEverywhereTheAdministrationAddingTheLastSignIn) {
  std::string owner = setupCompany("owner@example.com", "correct horse battery");
  Json signedIn = post("/api/v1/auth/login",
                       {{"email", "owner@example.com"}, {"password", "correct horse battery"}})
                      .data()["user"];
  Json me = get("/api/v1/auth/me", owner).data();
  std::string id = me.value("id", "");
  ASSERT_FALSE(id.empty());
  Json administered = get("/api/v1/users/" + id, owner).data();
  // Stays null if the listing lacks the account, and the comparison with the single view then
  // fails.
  Json listed;
  Resp list = get("/api/v1/users?page_size=1000", owner);
  for (const Json& u : list.data())
    if (u.value("id", "") == id) listed = u;

  EXPECT_EQ(signedIn, me);
  EXPECT_EQ(listed, administered);
  ASSERT_TRUE(administered.contains("last_sign_in_at"));
  EXPECT_TRUE(administered["last_sign_in_at"].is_string());
  // Removing the one extra field must leave exactly what the user sees of themself; any other
  // difference between the two views shows up here.
  Json withoutLastSignIn = administered;
  withoutLastSignIn.erase("last_sign_in_at");
  EXPECT_EQ(withoutLastSignIn, me);
}

// The role PEOPLE may manage users and roles but holds little else. Its member must not reach
// wider rights by any of four routes: creating an owner, resetting the owner's password, making an
// all-powerful role or widening their own role.
TEST_F(Admin, NobodyHandsOutPermissionsTheyDoNotHold) {
  std::string owner = setupCompany();
  auto role = post("/api/v1/roles",
                   {{"name", "PEOPLE"}, {"grants", {"users", "roles", "contacts.view"}}}, owner);
  ASSERT_EQ(role.status, 201) << role.body;
  // LOOKER grants contacts.view, which PEOPLE holds as well. That makes it the counterexample at
  // the end: handing out a subset of one's own rights is allowed.
  auto narrow = post("/api/v1/roles", {{"name", "LOOKER"}, {"grants", {"contacts.view"}}}, owner);
  ASSERT_EQ(narrow.status, 201);
  std::string hr = userWithRole("PEOPLE");
  std::string ownerId = userIdOf(owner);

  EXPECT_EQ(post("/api/v1/users",
                 {{"email", "x@example.com"}, {"password", "password-123"}, {"role", "OWNER"}}, hr)
                .status,
            403);
  EXPECT_EQ(put("/api/v1/users/" + ownerId, {{"password", "taken over!"}}, hr).status, 403);
  EXPECT_EQ(post("/api/v1/roles", {{"name", "ALL"}, {"grants", {"*"}}}, hr).status, 403);
  EXPECT_EQ(
      put("/api/v1/roles/" + role.data()["id"].get<std::string>(), {{"grants", {"*"}}}, hr).status,
      403);
  // Without this success the four refusals above could also come from a role that may not create
  // users at all.
  auto ok =
      post("/api/v1/users",
           {{"email", "y@example.com"}, {"password", "password-123"}, {"role", "LOOKER"}}, hr);
  EXPECT_EQ(ok.status, 201) << ok.body;
}

// Changes the grants of a role while one of its members is signed in and checks the effect through
// the member's unchanged token, then goes through the rules for names, grants and deletion.
TEST_F(Admin, RoleGrantsTakeEffectOnTheNextRequest) {
  std::string owner = setupCompany();
  auto created = post(
      "/api/v1/roles",
      {{"name", " Auditor "}, {"description", "Reads the log"}, {"grants", {"audit.view"}}}, owner);
  ASSERT_EQ(created.status, 201) << created.body;
  Json role = created.data();
  // The name was sent with spaces around it and is stored trimmed. The member below is therefore
  // created with the trimmed name.
  EXPECT_EQ(role["name"], "Auditor");
  EXPECT_FALSE(role["is_system"].get<bool>());
  // A full key such as audit.view expands to itself; an area name such as reports, used further
  // down, expands to the keys beneath it.
  EXPECT_EQ(role["expanded"], Json::array({"audit.view"}));
  std::string id = role["id"];
  std::string auditor = userWithRole("Auditor");
  EXPECT_EQ(get("/api/v1/user-activity", auditor).status, 200);

  // The new list replaces the old one instead of adding to it: audit.view is gone, so the log is
  // refused while the reports open up.
  ASSERT_EQ(put("/api/v1/roles/" + id, {{"grants", {"reports"}}}, owner).status, 200);
  EXPECT_EQ(get("/api/v1/user-activity", auditor).status, 403);
  EXPECT_EQ(get("/api/v1/reports/trial-balance", auditor).status, 200);
  // The single grant "reports" becomes two keys, listed in alphabetical order.
  EXPECT_EQ(get("/api/v1/auth/permissions", auditor).data()["permissions"],
            Json::array({"reports.export", "reports.view"}));

  auto roles = get("/api/v1/roles", owner).data();
  // The assertion stops the test if OWNER is not first, since the next lines read the same entry.
  // Its stored grant is the single "*", and the expansion has as many keys as the whole catalogue.
  ASSERT_EQ(roles[0]["name"], "OWNER");
  EXPECT_EQ(roles[0]["grants"], Json::array({"*"}));
  EXPECT_EQ(roles[0]["expanded"].size(), allPermissionKeys().size());
  for (const auto& r : roles) {
    if (r["name"] == "Auditor") {
      // The one user is the auditor created above. The stored grants stay in the short form,
      // unlike the expanded list.
      EXPECT_EQ(r["user_count"], 1);
      EXPECT_EQ(r["grants"], Json::array({"reports"}));
    }
  }

  struct Refusal {
    std::string method, path;
    Json body;
    int status;
  };
  std::string ownerRole = roleId("OWNER");
  // Bad input gives 422: a blank name, a name that differs from an existing one only in case, an
  // unknown permission and a new name for a built-in role. A conflict with the present state gives
  // 409: narrowing or deleting OWNER, and deleting a role that still has a user.
  for (const auto& c : std::vector<Refusal>{
           {"POST", "/api/v1/roles", {{"name", "  "}}, 422},
           {"POST", "/api/v1/roles", {{"name", "auditor"}}, 422},
           {"POST", "/api/v1/roles", {{"name", "X"}, {"grants", {"invoices.fly"}}}, 422},
           {"PUT", "/api/v1/roles/" + ownerRole, {{"name", "BOSS"}}, 422},
           {"PUT", "/api/v1/roles/" + ownerRole, {{"grants", {"reports"}}}, 409},
           {"DELETE", "/api/v1/roles/" + ownerRole, nullptr, 409},
           {"DELETE", "/api/v1/roles/" + id, nullptr, 409},
       }) {
    EXPECT_EQ(call(c.method, c.path, c.body, {}, owner).status, c.status) << c.method << c.path;
  }
  // Built-in roles keep their name, but their description and permissions may change.
  EXPECT_EQ(put("/api/v1/roles/" + roleId("VIEWER"), {{"name", "VIEWER"}, {"description", "Reads"}},
                owner)
                .status,
            200);
  // Created without grants and given to nobody, so deleting it succeeds where deleting the
  // auditor's role gave 409.
  auto emptyRole = post("/api/v1/roles", {{"name", "Spare"}}, owner);
  EXPECT_EQ(del("/api/v1/roles/" + emptyRole.data()["id"].get<std::string>(), owner).status, 200);
  auto events = activity(owner);
  EXPECT_TRUE(hasAction(events, "roles.create"));
  EXPECT_TRUE(hasAction(events, "roles.update"));
  EXPECT_TRUE(hasAction(events, "roles.delete"));
}

// Sets up a known mix of events, a failed sign-in and a refused request among them, then checks
// the order, the severities and the figures per day.
TEST_F(Admin, ActivityIsListedNewestFirstWithDailyFigures) {
  std::string owner = setupCompany();
  // The answer is ignored; the call is made for the failed sign-in it leaves in the log, which
  // counts as a warning below.
  post("/api/v1/auth/login", {{"email", "owner@example.com"}, {"password", "wrong password"}});
  std::string clerk = userWithRole("CLERK");
  get("/api/v1/users", clerk);  // refused: a warning
  auto page = get("/api/v1/user-activity?page_size=2", owner);
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.data().size(), 2u);
  // The total covers the whole log, though the page was limited to two entries.
  EXPECT_GT(page.json["meta"]["total"].get<int>(), 3);
  auto events = activity(owner);
  // Ids must fall strictly, so an entry repeated in the list would fail as well.
  for (size_t i = 1; i < events.size(); ++i) {
    EXPECT_GT(events[i - 1]["id"].get<int64_t>(), events[i]["id"].get<int64_t>());
  }
  // The clerk's refused request is still the newest event, although the owner has read the log
  // twice since: reading it adds no entry.
  const Json& newest = events[0];
  EXPECT_EQ(newest["action"], "access.denied");
  EXPECT_EQ(newest["severity"], "warn");
  EXPECT_EQ(newest["ip_address"], "127.0.0.1");
  for (const char* key : {"id", "severity", "summary", "action", "user_id", "created_at"}) {
    EXPECT_TRUE(newest.contains(key)) << key;
  }
  EXPECT_TRUE(hasAction(events, "login.failed"));
  EXPECT_TRUE(hasAction(events, "setup.completed"));

  auto stats = get("/api/v1/user-activity/stats", owner).data();
  // Every event counts under one of three severities, so together they must give the total.
  EXPECT_EQ(stats["total"].get<int64_t>(), stats["info"].get<int64_t>() +
                                               stats["warn"].get<int64_t>() +
                                               stats["critical"].get<int64_t>());
  EXPECT_GE(stats["warn"].get<int64_t>(), 2);  // the failed sign-in and the refusal
  // Adds up the daily counts, to be compared with the 24-hour total.
  auto weekTotal = [](const Json& s) {
    int64_t n = 0;
    for (const auto& d : s["by_day"]) n += d["count"].get<int64_t>();
    return n;
  };
  ASSERT_EQ(stats["by_day"].size(), 7u);
  // Everything in this test has just happened, so the week and the past 24 hours cover the same
  // events.
  EXPECT_EQ(weekTotal(stats), stats["total"].get<int64_t>());

  // A day later the past 24 hours hold nothing, the week still everything.
  app->clock().advance(86400 + 60);
  // The clock stands 86,460 seconds further on, one minute past a full day. The earlier events
  // have left the 24-hour window but not the seven days, so the total drops to 0 and the weekly
  // sum stays as it was.
  auto later = get("/api/v1/user-activity/stats", owner).data();
  EXPECT_EQ(later["total"], 0);
  EXPECT_EQ(weekTotal(later), stats["total"].get<int64_t>());
}

// Three roles take part: the clerk opens the ticket, the owner answers as the desk, and the viewer
// is an outsider who may use tickets but did not open this one.
TEST_F(Admin, TicketsHaveConversationsAndAreClosedAndReopened) {
  std::string owner = setupCompany();
  std::string clerk = userWithRole("CLERK");
  std::string viewer = userWithRole("VIEWER");
  // A subject of spaces alone counts as empty, and a priority outside the known set is refused
  // instead of replaced by a default.
  EXPECT_EQ(post("/api/v1/tickets", {{"subject", " "}}, clerk).status, 422);
  EXPECT_EQ(post("/api/v1/tickets", {{"subject", "X"}, {"priority", "urgent"}}, clerk).status, 422);
  auto opened =
      post("/api/v1/tickets",
           {{"subject", "Printer"}, {"priority", "high"}, {"description", "It jams"}}, clerk);
  ASSERT_EQ(opened.status, 201) << opened.body;
  std::string id = opened.data()["id"];
  EXPECT_EQ(opened.data()["status"], "open");
  // rfind with start position 0 tests for a prefix: the result is 0 if the address begins with
  // "user-".
  EXPECT_EQ(opened.data()["user"]["email"].get<std::string>().rfind("user-", 0), 0u);

  // The desk (tickets.edit) sees every ticket; others only their own.
  EXPECT_EQ(get("/api/v1/tickets?status=open", owner).data().size(), 1u);
  EXPECT_EQ(get("/api/v1/tickets?status=open", viewer).data().size(), 0u);
  // The outsider gets 404 and not 403, so the answer does not confirm that the ticket exists.
  // Replying and reopening behave the same way.
  EXPECT_EQ(get("/api/v1/tickets/" + id, viewer).status, 404);
  EXPECT_EQ(post("/api/v1/tickets/" + id + "/reply", {{"body", "me too"}}, viewer).status, 404);

  ASSERT_EQ(
      post("/api/v1/tickets/" + id + "/reply", {{"body", "Try turning it off"}}, owner).status,
      201);
  ASSERT_EQ(post("/api/v1/tickets/" + id + "/reply", {{"body", "It works now"}}, clerk).status,
            201);
  auto read = get("/api/v1/tickets/" + id, clerk).data();
  // Replies come oldest first, so index 0 is the desk's and index 1 the clerk's.
  ASSERT_EQ(read["replies"].size(), 2u);
  EXPECT_EQ(read["replies"][0]["author"], "Ada Owner");
  EXPECT_EQ(read["replies"][1]["body"], "It works now");

  // The opener may close their own ticket without tickets.edit. From then on a reply is a conflict
  // until the ticket is reopened.
  ASSERT_EQ(call("PATCH", "/api/v1/tickets/" + id + "/close", nullptr, {}, clerk).status, 200);
  EXPECT_EQ(post("/api/v1/tickets/" + id + "/reply", {{"body", "again"}}, clerk).status, 409);
  EXPECT_EQ(get("/api/v1/tickets?status=open", owner).data().size(), 0u);
  EXPECT_EQ(get("/api/v1/tickets?status=closed", owner).data()[0]["id"], id);
  EXPECT_EQ(call("PATCH", "/api/v1/tickets/" + id + "/reopen", nullptr, {}, viewer).status, 404);
  auto reopened = call("PATCH", "/api/v1/tickets/" + id + "/reopen", nullptr, {}, owner);
  EXPECT_EQ(reopened.data()["status"], "open");
  // Reopening clears the closing time as well as the status.
  EXPECT_TRUE(reopened.data()["closed_at"].is_null());

  // The opener heard about the desk's reply; the desk about the new ticket and the answer.
  auto clerkNotes = get("/api/v1/notifications", clerk);
  // One unread entry: the clerk is told of the owner's reply but not of their own.
  EXPECT_EQ(clerkNotes.json["unread"], 1);
  EXPECT_EQ(clerkNotes.data()[0]["title"], "New reply on your support ticket");
  auto ownerNotes = get("/api/v1/notifications", owner).data();
  ASSERT_EQ(ownerNotes.size(), 2u);
  // Notifications are listed newest first, so index 1 is the older one, about the new ticket; its
  // severity follows the ticket's priority, high.
  EXPECT_EQ(ownerNotes[1]["title"], "New support ticket");
  EXPECT_EQ(ownerNotes[1]["severity"], "high");
  EXPECT_TRUE(hasAction(activity(owner), "tickets.reopen"));
}

// Covers how repeated notifications are folded and read, and then the alert for a sign-in from an
// unfamiliar program.
TEST_F(Admin, NotificationsFoldRepeatsAndAreRead) {
  std::string owner = setupCompany();
  std::string clerk = userWithRole("CLERK");
  std::string id = post("/api/v1/tickets", {{"subject", "Help"}}, clerk).data()["id"];
  // Three replies to one ticket while the first notification is unread. They must end up as one
  // entry with a count of 3 that adds 1 to unread, not 3.
  for (int i = 0; i < 3; ++i) post("/api/v1/tickets/" + id + "/reply", {{"body", "hi"}}, owner);
  auto notes = get("/api/v1/notifications", clerk);
  ASSERT_EQ(notes.data().size(), 1u);
  // A copy, so the entry stays usable after notes is assigned again below.
  Json n = notes.data()[0];
  EXPECT_EQ(n["count"], 3);
  EXPECT_TRUE(n["read_at"].is_null());
  for (const char* key :
       {"id", "title", "body", "severity", "source", "count", "read_at", "created_at"})
    EXPECT_TRUE(n.contains(key)) << key;
  EXPECT_EQ(notes.json["unread"], 1);

  std::string nid = n["id"];
  auto read = post("/api/v1/notifications/" + nid + "/read", nullptr, clerk);
  ASSERT_EQ(read.status, 200);
  EXPECT_FALSE(read.data()["read_at"].is_null());
  // The notification belongs to the clerk; for the owner it does not exist, whatever the owner's
  // role allows elsewhere.
  EXPECT_EQ(post("/api/v1/notifications/" + nid + "/read", nullptr, owner).status, 404);
  // After reading, a repeat is news again.
  post("/api/v1/tickets/" + id + "/reply", {{"body", "still there?"}}, owner);
  notes = get("/api/v1/notifications", clerk);
  // The entry already read stays as it is and the new reply starts a second one, so two are listed
  // and one is unread.
  EXPECT_EQ(notes.data().size(), 2u);
  EXPECT_EQ(notes.json["unread"], 1);
  ASSERT_EQ(post("/api/v1/notifications/read-all", nullptr, clerk).status, 200);
  EXPECT_EQ(get("/api/v1/notifications", clerk).json["unread"], 0);

  // A sign-in from a program the account has not used, with two-factor off, is reported.
  auto signIn = [&](const std::string& agent) {
    return call("POST", "/api/v1/auth/login",
                {{"email", "owner@example.com"}, {"password", "correct horse battery"}},
                {{"User-Agent", agent}});
  };
  ASSERT_EQ(signIn("Corbellane/1.0 (laptop)").status, 200);
  // The same program again. It is known by now, so the two sign-ins must produce a single alert.
  ASSERT_EQ(signIn("Corbellane/1.0 (laptop)").status, 200);
  int alerts = 0;
  // The copy made by Json(...) lives for the whole loop. Before C++23 the response returned by get
  // is destroyed before the first pass, so looping over a reference into it would not be valid.
  for (const auto& note : Json(get("/api/v1/notifications", owner).data())) {
    if (note["title"] == "New sign-in to your account") ++alerts;
  }
  EXPECT_EQ(alerts, 1);
}

// A user who has saved nothing gets an empty object, and the owner's saved layout must not show up
// for the clerk. Widget names are free text, but their values have to be booleans: "yes" is
// refused.
TEST_F(Admin, DashboardLayoutIsKeptPerUser) {
  std::string owner = setupCompany();
  std::string clerk = userWithRole("CLERK");
  EXPECT_EQ(get("/api/v1/dashboard-layout", owner).data()["widgets"], Json::object());
  Json widgets = {{"Users", false}, {"Severity mix", true}};
  ASSERT_EQ(put("/api/v1/dashboard-layout", {{"widgets", widgets}}, owner).status, 200);
  EXPECT_EQ(get("/api/v1/dashboard-layout", owner).data()["widgets"], widgets);
  EXPECT_EQ(get("/api/v1/dashboard-layout", clerk).data()["widgets"], Json::object());
  EXPECT_EQ(put("/api/v1/dashboard-layout", {{"widgets", {{"Users", "yes"}}}}, owner).status, 422);
}

TEST_F(Admin, OperatorFiguresAreMeasuredFromTheServersOwnWork) {
  std::string owner = setupCompany();
  // A baseline, because setting up the company has already produced requests of its own.
  auto before = get("/api/v1/admin/observability/summary", owner).data();
  for (int i = 0; i < 20; ++i) get("/api/v1/auth/me", owner);
  auto summary = get("/api/v1/admin/observability/summary", owner).data();
  // The 21 are the twenty requests of the loop and the baseline request, which was not yet
  // finished when it reported its own total. A baseline of 5 requires at least 26.
  EXPECT_GE(summary["traffic"]["total"].get<int64_t>(),
            before["traffic"]["total"].get<int64_t>() + 21);
  EXPECT_GT(summary["latency"]["p95"].get<double>(), 0);
  EXPECT_EQ(summary["errors"]["rate"], 0);
  EXPECT_GE(summary["saturation"]["concurrent_tasks"].get<int64_t>(), 1);  // this request
  EXPECT_GT(summary["saturation"]["heap_mb"].get<double>(), 0);
  bool found = false;
  for (const auto& r : summary["slowest_routes"]) {
    if (r["route"] == "/api/v1/auth/me" && r["method"] == "GET") {
      found = true;
      // An exact count: a further GET of this route earlier in the test, for instance through
      // userIdOf, would break it.
      EXPECT_EQ(r["requests"], 20);
      EXPECT_GE(r["p99"].get<double>(), r["p95"].get<double>());
      EXPECT_EQ(r["error_rate"], 0);
    }
  }
  // Prints the whole summary on failure, since the route may be missing from the list of the
  // slowest ones.
  EXPECT_TRUE(found) << summary.dump();

  // Exports are drawn on the job queue.
  auto jobs = get("/api/v1/admin/jobs/stats", owner).data();
  EXPECT_EQ(jobs["completed"], 0);
  ASSERT_EQ(get("/api/v1/reports/trial-balance?format=pdf", owner).status, 200);
  ASSERT_EQ(get("/api/v1/reports/trial-balance?format=xlsx", owner).status, 200);
  jobs = get("/api/v1/admin/jobs/stats", owner).data();
  // Two exports, one PDF and one spreadsheet. Both are counted as completed by the time their
  // responses are back, so the test needs no waiting and the other states are at 0.
  EXPECT_EQ(jobs["completed"], 2);
  EXPECT_EQ(jobs["by_kind"]["report-export"]["completed"], 2);
  for (const char* key : {"active", "pending", "failed", "retry"}) EXPECT_EQ(jobs[key], 0) << key;

  auto tasks = get("/api/v1/admin/cron/tasks", owner).data();
  std::map<std::string, std::string> schedules;
  // Collected by name, so the order of the tasks does not matter. A missing task reads as an empty
  // schedule and fails the comparison.
  for (const auto& t : tasks) schedules[t["name"]] = t["schedule"];
  EXPECT_EQ(schedules["expired-token-cleanup"], "every 1h");
  EXPECT_EQ(schedules["scheduled-backup"], "every 24h");
  ASSERT_EQ(put("/api/v1/local-backups/settings", {{"enabled", false}}, owner).status, 200);
  // The list is fetched again after the setting was changed: the switched-off backup must read
  // "off" at once, without a restart.
  for (const auto& t : Json(get("/api/v1/admin/cron/tasks", owner).data())) {
    if (t["name"] == "scheduled-backup") {
      EXPECT_EQ(t["schedule"], "off");
    }
  }
}

}  // namespace
}  // namespace corb::server::testing
