// The reference server against hostile clients: every route behind sign-in refuses missing,
// malformed, forged, expired, revoked and misplaced tokens; a signed-in user without the right
// cannot write; SQL and path characters in text fields are stored and read back as text;
// uploads stay in their folder; failed sign-ins are limited per address whatever the client
// claims about itself.
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "corb/ids.h"
#include "testing/server_fixture.h"

namespace corb::server::testing {
namespace {

namespace fs = std::filesystem;

// Any id: the routes must refuse before they look anything up.
const std::string kSomeId = "0190a0b0-0000-7000-8000-000000000abc";

// Turns a route pattern into a path that can be called: "/api/v1/tickets/:id/close" becomes the
// same path with kSomeId in place of ":id". The ":kind" pass must come first, since the general
// pattern matches ":kind" too and would put an id there.
std::string concretePath(const std::string& pattern) {
  static const std::regex kind(":kind");
  static const std::regex param(":[a-z_]+");
  // A real kind, so that the route gets as far as its permission check.
  return std::regex_replace(std::regex_replace(pattern, kind, "contacts"), param, kSomeId);
}

// Routes reachable without signing in, on purpose. A new route is behind sign-in unless it is
// added here deliberately.
const std::set<std::pair<std::string, std::string>> kPublicRoutes = {
    {"GET", "/api/health"},
    {"GET", "/api/v1/health"},
    {"GET", "/api/v1/setup/status"},
    {"POST", "/api/v1/setup"},
    {"POST", "/api/v1/auth/login"},
    {"POST", "/api/v1/auth/refresh"},
    {"POST", "/api/v1/auth/logout"},
    {"POST", "/api/v1/auth/totp/verify"},
    {"POST", "/api/v1/auth/totp/backup-codes/verify"},
    {"GET", "/api/uploads/:file"},
};

// Signed-in routes every user may call for themselves (their own profile, session and second
// factor, their uploads); everything else that writes needs a permission.
const std::set<std::pair<std::string, std::string>> kSelfService = {
    {"PUT", "/api/v1/profile"},
    {"DELETE", "/api/v1/profile"},
    {"POST", "/api/v1/auth/totp/setup"},
    {"POST", "/api/v1/auth/totp/enable"},
    {"POST", "/api/v1/auth/totp/disable"},
    {"POST", "/api/v1/auth/totp/backup-codes"},
    {"POST", "/api/v1/uploads"},
    {"POST", "/api/sync/push"},  // refused per change by permission, inside a 200 answer
    {"PUT", "/api/v1/dashboard-layout"},
    {"POST", "/api/v1/notifications/read-all"},
    {"POST", "/api/v1/notifications/:id/read"},
    // Every role may open support tickets and answer, close or reopen its own.
    {"POST", "/api/v1/tickets"},
    {"POST", "/api/v1/tickets/:id/reply"},
    {"PATCH", "/api/v1/tickets/:id/close"},
    {"PATCH", "/api/v1/tickets/:id/reopen"},
};

// Sweeps the app's own route table instead of a list kept by hand, so a newly added route is
// covered without touching these tests.
class HostileAuth : public ServerTest {
 protected:
  // Calls every signed-in route with the Authorization header value given (none when empty)
  // and answers the routes that did not refuse with 401.
  std::vector<std::string> routesNotRefusing(const std::string& authorization) {
    std::vector<std::string> open;
    for (const auto& route : app->router().routes()) {
      if (!route.options.auth) continue;
      httplib::Headers headers;
      if (!authorization.empty()) headers.emplace("Authorization", authorization);
      // The body is empty on purpose to no harm: a route that checked its body before the token
      // would answer something other than 401 and be listed.
      Json body =
          route.method == "GET" || route.method == "DELETE" ? Json(nullptr) : Json::object();
      auto r = call(route.method, concretePath(route.pattern), body, headers);
      // Only 401 counts as a refusal. A 400, 404 or 500 is reported too, since it shows that the
      // request got past the token check or broke on the way.
      if (r.status != 401)
        open.push_back(route.method + " " + route.pattern + " -> " + std::to_string(r.status));
    }
    return open;
  }
};

TEST_F(HostileAuth, OnlyTheIntendedRoutesArePublic) {
  std::set<std::pair<std::string, std::string>> open;
  for (const auto& route : app->router().routes())
    if (!route.options.auth) open.insert({route.method, route.pattern});
  // Comparing whole sets catches both directions: a public route missing from the list, and a
  // listed route that is gone or now needs sign-in.
  EXPECT_EQ(open, kPublicRoutes);
}

// Prepares one token for each way of being bad and then sweeps all signed-in routes with each of
// them. The sessions have to be ended before the sweep starts, and the plain owner token must stay
// valid for the last check.
TEST_F(HostileAuth, EverySignedInRouteRefusesBadTokens) {
  std::string owner = setupCompany();
  auto loggedIn = post("/api/v1/auth/login",
                       {{"email", "owner@example.com"}, {"password", "correct horse battery"}});
  std::string refresh = loggedIn.data()["tokens"]["refresh_token"];
  std::string forged = owner;
  // Picks a replacement that differs from the present last character: a token ending in "A" now
  // ends in "B", any other ends in "A". Writing a fixed character could leave the token unchanged
  // and valid.
  forged.back() = forged.back() == 'A' ? 'B' : 'A';

  // A session that was signed out, and a user who deleted their account.
  std::string signedOut = login("owner@example.com", "correct horse battery");
  // This ends a second session of the owner. The one in `owner` comes from setupCompany() and has
  // to survive, which the last line of the test confirms.
  ASSERT_EQ(post("/api/v1/auth/logout", Json::object(), signedOut).status, 200);
  std::string gone = userWithRole("CLERK");
  ASSERT_EQ(del("/api/v1/profile", gone).status, 200);

  // The NUL is added as a one-character std::string because a literal converted from a char
  // pointer would stop at it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing", ""},
      {"empty bearer", "Bearer "},
      {"garbage", "Bearer not-a-token"},
      {"forged (one character changed)", "Bearer " + forged},
      {"too long", "Bearer " + owner + owner},
      {"other scheme", "Basic " + owner},
      {"refresh token used as access token", "Bearer " + refresh},
      {"signed-out session", "Bearer " + signedOut},
      {"deleted user", "Bearer " + gone},
      {"SQL in the token", "Bearer ' OR '1'='1"},
      {"NUL in the token", "Bearer " + owner.substr(0, 5) + std::string(1, '\0') + "x"},
  };
  for (const auto& [what, header] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(routesNotRefusing(header), std::vector<std::string>{});
  }
  // The real token still works, so the refusals above were about the tokens.
  EXPECT_EQ(get("/api/v1/auth/me", owner).status, 200);
}

// Sends each writing route a request from a viewer and expects 403. The bodies are empty and the
// ids match nothing, so the permission check has to run before validation and lookup; a 400 or 404
// would be listed as a failure.
TEST_F(HostileAuth, AUserWithoutTheRightCannotWrite) {
  setupCompany();
  std::string viewer = userWithRole("VIEWER");
  std::vector<std::string> open;
  for (const auto& route : app->router().routes()) {
    if (!route.options.auth || route.method == "GET") continue;
    // Skipping these also keeps the viewer's account alive. DELETE /api/v1/profile is among them,
    // and after it the token would get 401 from the remaining routes instead of 403.
    if (kSelfService.count({route.method, route.pattern})) continue;
    auto r = call(route.method, concretePath(route.pattern),
                  route.method == "DELETE" ? Json(nullptr) : Json::object(), {}, viewer);
    if (r.status != 403)
      open.push_back(route.method + " " + route.pattern + " -> " + std::to_string(r.status) + " " +
                     r.body);
  }
  EXPECT_EQ(open, std::vector<std::string>{});
  // Through push, a viewer's change is refused one by one.
  auto results = push(viewer, {{"op", "create"},
                               {"model", "contacts"},
                               {"id", ids::New()},
                               {"version", 0},
                               {"data", {{"name", "Sneaky"}, {"kind", "customer"}}}});
  // The default is true, so an answer without an "ok" member fails the test instead of passing as
  // a refusal.
  EXPECT_FALSE(results[0].value("ok", true));
  EXPECT_EQ(results[0].value("code", ""), "FORBIDDEN");
}

// Two users send the same X-Command-Id. The stored answer of the first must not be replayed to the
// second, as that would show one user's invoice to another.
TEST_F(HostileAuth, AttemptKeysBelongToTheirUser) {
  std::string owner = setupCompany();
  std::string clerk = userWithRole("CLERK");
  std::string key = ids::New();
  auto first = post("/api/v1/invoices", {{"currency", "UGX"}, {"memo", "owner's draft"}}, owner,
                    {{"X-Command-Id", key}});
  ASSERT_EQ(first.status, 201) << first.body;
  // The clerk repeating the owner's key gets their own answer, never the owner's.
  auto second = post("/api/v1/invoices", {{"currency", "UGX"}, {"memo", "clerk's draft"}}, clerk,
                     {{"X-Command-Id", key}});
  EXPECT_NE(second.header("Idempotent-Replayed"), "true");
  // A refusal of the clerk is accepted as well. Only if an invoice was made must its id differ
  // from the owner's, which proves that it is a separate one.
  if (second.status == 201) {
    EXPECT_NE(second.data()["id"], first.data()["id"]);
  }
}

class HostileExpiry : public HostileAuth {
 protected:
  // Shortens the life of access tokens to one second, so that the test can wait for a real expiry
  // instead of changing the clock.
  void adjust(Settings& s) override { s.accessTokenSeconds = 1; }
};

TEST_F(HostileExpiry, AnExpiredTokenIsRefusedEverywhere) {
  std::string owner = setupCompany();
  // The wait is 1.1 seconds longer than the token lives, which leaves room for times kept in whole
  // seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(routesNotRefusing("Bearer " + owner), std::vector<std::string>{});
}

// ---- Text is text

const std::vector<std::string> kNastyTexts = {
    "'; DROP TABLE records;--",
    "\" OR \"1\"=\"1",
    "') OR 1=1 --",
    "../../../../etc/passwd",
    "..\\..\\windows\\system32",
    "/dev/null%00.png",
    std::string("nul\0byte", 8),
    "%s%n%x%d",
    "$(rm -rf /) `id`",
    "<script>alert(1)</script>",
    "Zoë — 東京 — 🧾",
    "%_[]^\\",
    "line\nbreak\ttab\rend",
};

class TextIsText : public ServerTest {
 protected:
  // The base set-up has to run first, because setupCompany() works on the fixture that it
  // prepares.
  void SetUp() override {
    ServerTest::SetUp();
    token = setupCompany();
  }
  std::string token;
};

// Pushes each text through the sync route in four models and pulls it back. The comparison is
// exact, so escaping, trimming or cutting at the NUL byte would all show up as a difference.
TEST_F(TextIsText, RecordTextFieldsComeBackUnchanged) {
  int n = 0;
  for (const std::string& text : kNastyTexts) {
    SCOPED_TRACE(text);
    ++n;
    // The counter keeps SKUs and account codes distinct between rounds, for example "X1" and "X2".
    // The substr() calls below count bytes, so a long non-ASCII text could be cut inside a
    // character; the present texts are all shorter than 40 bytes and pass whole.
    std::string suffix = " " + std::to_string(n);
    // Every free text member of each pushable model, with its other members valid.
    const std::vector<std::pair<std::string, Json>> records = {
        {"contacts",
         {{"name", text},
          {"kind", "customer"},
          {"email", text},
          {"phone", text},
          {"address", text},
          {"notes", text}}},
        {"items", {{"name", text}, {"sku", text.substr(0, 40) + suffix}, {"description", text}}},
        {"accounts",
         {{"code", "X" + std::to_string(n)},
          {"name", text},
          {"type", "expense"},
          {"description", text}}},
        {"tax_rates", {{"name", text.substr(0, 60)}, {"rate_bps", 500}}},
    };
    for (const auto& [model, data] : records) {
      std::string id = ids::New();
      auto results = push(
          token, {{"op", "create"}, {"model", model}, {"id", id}, {"version", 0}, {"data", data}});
      // Here the default is false, so a missing "ok" counts as a failure. The test stops at this
      // point because there would be no record to compare.
      ASSERT_TRUE(results[0].value("ok", false)) << model << ": " << results.dump();
      auto pulled = get("/api/sync/pull?model=" + model, token);
      ASSERT_EQ(pulled.status, 200);
      // The pull also returns records from earlier rounds, so the new one is found by its id. If
      // it is absent, `stored` stays null and the is_object() check reports it.
      Json stored;
      for (const auto& rec : pulled.json["data"])
        if (rec["id"] == id) stored = rec;
      ASSERT_TRUE(stored.is_object()) << model;
      // Goes through the members that were sent, so members the server adds on its own do not
      // matter.
      for (const auto& [key, value] : data.items())
        EXPECT_EQ(stored[key], value) << model << "." << key;
    }
  }
}

TEST_F(TextIsText, DocumentAndProfileTextComesBackUnchanged) {
  std::string customer = create(token, "contacts", {{"name", "Buyer"}, {"kind", "customer"}});
  for (const std::string& text : kNastyTexts) {
    SCOPED_TRACE(text);
    Json body = {{"contact_id", customer},
                 {"txn_date", "2025-03-01"},
                 {"currency", "UGX"},
                 {"memo", text},
                 {"items",
                  {{{"description", text},
                    {"quantity", 1},
                    {"unit_price", {{"amount", 100}, {"currency", "UGX"}}}}}}};
    auto draft = post("/api/v1/invoices", body, token);
    ASSERT_EQ(draft.status, 201) << draft.body;
    // Reads the invoice again with a separate request, so the check covers what was stored and not
    // merely what the create call echoed.
    auto read = get("/api/v1/invoices/" + draft.data()["id"].get<std::string>(), token);
    EXPECT_EQ(read.data()["memo"], text);
    EXPECT_EQ(read.data()["items"][0]["description"], text);

    // Each round overwrites the same profile. A text left over from the round before would
    // therefore differ from the current one and fail.
    auto profile = put("/api/v1/profile", {{"job_title", text}, {"bio", text}}, token);
    ASSERT_EQ(profile.status, 200) << profile.body;
    auto me = get("/api/v1/auth/me", token);
    EXPECT_EQ(me.data()["job_title"], text);
    EXPECT_EQ(me.data()["bio"], text);
  }
}

// Allows two outcomes for each odd query value: a refusal, or an answer that does not reveal the
// one contact made here. The values are percent-encoded, so "%27%20OR" reaches the server as a
// quote, a space and OR.
TEST_F(TextIsText, HostileQueryValuesAreRefusedOrInert) {
  create(token, "contacts", {{"name", "Kept"}, {"kind", "customer"}});
  const std::vector<std::string> paths = {
      "/api/sync/pull?model=contacts%27%20OR%20%271%27%3D%271",
      "/api/sync/pull?model=contacts&since=0%20OR%201%3D1",
      "/api/sync/pull?model=..%2F..%2Fetc%2Fpasswd",
      "/api/v1/invoices?sort=number%3BDROP%20TABLE%20records",
      "/api/v1/invoices?status=draft%27%20OR%201%3D1--",
      "/api/v1/invoices?contact_id=%27%20OR%201%3D1--",
      "/api/v1/invoices?page_size=-1&page=-5",
      "/api/v1/invoices?page_size=99999999999999999999",
      "/api/v1/reports/general-ledger?account_id=%27%20OR%201%3D1--",
      "/api/v1/reports/trial-balance?as_of=2025-13-45",
      "/api/v1/reports/..%2F..%2Fbooks.db",
      "/api/v1/invoices/%27%20OR%201%3D1--",
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    auto r = get(path, token);
    // Both a 4xx and a 200 are acceptable. A 5xx would mean that the value got far enough to break
    // something.
    EXPECT_LT(r.status, 500) << r.body;
    if (r.status == 200 && r.json.contains("data") && r.json["data"].is_array()) {
      // A value that slipped into SQL would have widened the answer to other rows.
      for (const auto& rec : r.json["data"]) EXPECT_NE(rec.value("name", ""), "Kept") << r.body;
    }
  }
  EXPECT_EQ(get("/api/health").status, 200);
  // One contact went in and exactly one must remain, so none of the queries dropped, emptied or
  // added to the table.
  EXPECT_EQ(get("/api/sync/pull?model=contacts", token).json["data"].size(), 1u);
}

// ---- Uploads stay in their folder

class Uploads : public ServerTest {
 protected:
  // Sends one file with a name and content type chosen by the caller. The raw result is empty when
  // no answer came, so callers must test it before using `->`.
  httplib::Result upload(const std::string& token, const std::string& filename,
                         const std::string& content, const std::string& type) {
    httplib::MultipartFormDataItems items = {{"file", content, filename, type}};
    httplib::Headers headers = {{"Authorization", "Bearer " + token}};
    return client->Post("/api/v1/uploads", headers, items);
  }
  // Lists files by their path relative to the data folder. The slash in "uploads/" matters: a
  // sibling such as "uploads2/x" does not match the prefix and is still counted as outside.
  std::set<std::string> filesOutsideUploads() {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dataDir)) {
      if (!e.is_regular_file()) continue;
      std::string rel = fs::relative(e.path(), dataDir).string();
      if (rel.rfind("uploads/", 0) == 0) continue;
      out.insert(rel);
    }
    return out;
  }
};

TEST_F(Uploads, NamesCannotEscapeTheFolder) {
  std::string token = setupCompany();
  // Taken after setupCompany(), so files created by the set-up are not mistaken for escaped
  // uploads.
  auto before = filesOutsideUploads();
  // The length is given because the bytes contain NULs. Without it the string would end after the
  // first 8 of its 33 bytes.
  const std::string png(
      "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);
  const std::vector<std::string> names = {"../../server.key",
                                          "../books.db",
                                          "/etc/passwd",
                                          "..\\..\\server.key",
                                          "a/../../../x.png",
                                          std::string("x.png\0../../y", 13),
                                          "....//....//z.png",
                                          "%2e%2e%2fserver.key",
                                          "",
                                          ".",
                                          "..",
                                          "CON",
                                          std::string(4000, 'a') + ".png"};
  // A stored name is 36 characters of lower-case hex digits and hyphens, with an optional
  // extension of one to five characters. A client's own name such as "server.key" cannot match.
  static const std::regex stored("^[0-9a-f-]{36}(\\.[a-z0-9]{1,5})?$");
  for (const auto& name : names) {
    SCOPED_TRACE(name.substr(0, 60));
    auto r = upload(token, name, png, "image/png");
    ASSERT_TRUE(r);
    EXPECT_LT(r->status, 500) << r->body;
    // A name may be refused, as long as the status is below 500. If it is accepted, the stored
    // name must follow the pattern and the file must be readable without a token.
    if (r->status == 201) {
      auto j = parseJson(r->body);
      std::string url = (*j)["data"]["url"];
      std::string file = url.substr(url.find_last_of('/') + 1);
      EXPECT_TRUE(std::regex_match(file, stored)) << file;
      EXPECT_EQ(get("/api/uploads/" + file).status, 200);
    }
  }
  // Nothing new outside uploads/ (the database files may grow, not multiply).
  for (const auto& f : filesOutsideUploads())
    EXPECT_TRUE(before.count(f) || f.rfind("books.db", 0) == 0) << f;
  // Checks the folder itself, which also catches a file left behind by an upload that was answered
  // with an error. A subfolder would fail the pattern too.
  for (const auto& e : fs::directory_iterator(fs::path(dataDir) / "uploads"))
    EXPECT_TRUE(std::regex_match(e.path().filename().string(), stored)) << e.path();
}

TEST_F(Uploads, ServedNamesCannotReachOtherFiles) {
  setupCompany();
  // The double-encoded "..%252F" becomes "..%2F" after one decoding and a real slash only after a
  // second, so it tests that names are not decoded twice.
  for (const char* path : {"/api/uploads/..%2Fserver.key", "/api/uploads/%2e%2e%2fserver.key",
                           "/api/uploads/..%252Fserver.key", "/api/uploads/....%2F%2Fserver.key",
                           "/api/uploads/%2e%2e/books.db", "/api/uploads/..", "/api/uploads/.",
                           "/api/uploads/%00", "/api/uploads/server.key"}) {
    SCOPED_TRACE(path);
    auto r = get(path);
    // No token is sent, since this route is public. The status must be exactly 404, so a probe
    // learns nothing about whether the target exists.
    EXPECT_EQ(r.status, 404) << r.body.substr(0, 100);
  }
}

TEST_F(Uploads, ActiveContentIsRefused) {
  std::string token = setupCompany();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"x.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>"},
      {"x.html", "<!doctype html><script>alert(1)</script>"},
      {"x.png", "<html><script>alert(1)</script></html>"},  // lying name
      {"x.sh", "#!/bin/sh\nrm -rf /\n"},
      {"x.exe", std::string("MZ\x90\0", 4) + std::string(64, '\0')},
  };
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    // Every file is declared as image/png, and one is also named like it. Refusing them all with
    // 415 therefore takes a look at the content, not just at the name or the declared type.
    auto r = upload(token, name, content, "image/png");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 415) << r->body;
  }
}

// ---- Rate limits hold

TEST_F(HostileAuth, FailedSignInsAreLimitedWhateverTheClientClaims) {
  setupCompany();
  Json wrong = {{"email", "owner@example.com"}, {"password", "wrong password"}};
  // Zero means not limited yet, and any other value ends the loop. Trying up to 12 times tells a
  // late limit from none: a first 429 at try 11 passes the check against 0 but fails the one
  // against 10.
  int limitedAt = 0;
  for (int i = 1; i <= 12 && !limitedAt; ++i) {
    // Claims of another address must not reset the count.
    auto r = post("/api/v1/auth/login", wrong, "",
                  {{"X-Forwarded-For", "10.0.0." + std::to_string(i)},
                   {"X-Real-IP", "10.0.1." + std::to_string(i)}});
    if (r.status == 429) limitedAt = i;
  }
  EXPECT_GT(limitedAt, 0) << "ten failures in a row were never limited";
  EXPECT_LE(limitedAt, 10);
  // Now even the right password is refused from this address, with a time to come back.
  auto right = post("/api/v1/auth/login",
                    {{"email", "owner@example.com"}, {"password", "correct horse battery"}}, "",
                    {{"X-Forwarded-For", "192.0.2.1"}});
  // The forwarded address is a new one here too, so a server that believed the header would let
  // this sign-in through.
  EXPECT_EQ(right.status, 429);
  EXPECT_FALSE(right.header("Retry-After").empty());
}

}  // namespace
}  // namespace corb::server::testing
