/*
 * Runs a real server inside the test process and gives tests short ways to talk to it over HTTP.
 * Set-up makes a data directory of its own, starts the app on a background thread and polls the
 * health path until it answers; tear-down undoes this in reverse. Requests go through one shared
 * client and come back as a Resp holding status, headers, raw body and parsed JSON. Some helpers
 * go straight to the app's database, so they need a running app.
 */
#include "testing/server_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <random>

#include "auth/users.h"
#include "corb/ids.h"
#include "corb/testing/warm_http_server.h"
#include "db/store.h"

namespace corb::server::testing {

// Header names are matched without regard to case, as HTTP requires. The first match wins, and a
// missing header looks the same as an empty one.
std::string Resp::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return "";
}

// Reads the text from a body shaped like {"error": {"message": "..."}}; other bodies without an
// error field give an empty string.
std::string Resp::message() const {
  if (json.is_object() && json.contains("error")) return json["error"].value("message", "");
  return "";
}

namespace {

// The ASSERT macros return from this function only, not from the caller, so callers must look at
// `app` afterwards. It stays null when creation fails.
void startServer(ServerTest& t, std::unique_ptr<App>& app, std::thread& serving, int& port,
                 const Settings& s, int64_t clockOffset) {
  auto created = App::create(s);
  ASSERT_TRUE(created.ok()) << created.err.message();
  app = std::move(created.value);
  // The clock moves before the server takes requests, so no request sees the earlier time.
  app->clock().advance(clockOffset);
  auto bound = app->bind();
  ASSERT_TRUE(bound.ok()) << bound.err.message();
  // With port 0 in the settings the system picks a free port, and bind reports which one it was.
  port = bound.value;
  // The thread holds a plain pointer, so the App must outlive it: stop, then join, then destroy.
  App* raw = app.get();
  corb::testing::warmUpHttpServer();
  serving = std::thread([raw] { raw->serve(); });
  (void)t;
}

}  // namespace

void ServerTest::SetUp() {
  dataDir = (std::filesystem::temp_directory_path() / ("corb-server-test-" + ids::New())).string();
  settings.dataDir = dataDir;
  settings.host = "127.0.0.1";
  settings.port = 0;
  settings.threads = 4;
  settings.quiet = true;
  // Runs after the defaults are filled in, so a test's own settings override them, and before the
  // app is created from them.
  adjust(settings);
  startServer(*this, app, serving, port, settings, 0);
  if (!app) return;
  client = std::make_unique<httplib::Client>("127.0.0.1", port);
  client->set_read_timeout(60);
  // Up to 200 tries with 10 ms sleeps, about two seconds plus the time of the requests themselves.
  for (int i = 0; i < 200; ++i) {
    if (auto r = client->Get("/api/health"); r && r->status == 200) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FAIL() << "server did not start";
}

// GoogleTest calls this even when SetUp failed, hence the checks for a missing app or thread. The
// join waits for serve to return before the App is destroyed, and the directory goes last, once
// nothing is using it.
void ServerTest::TearDown() {
  client.reset();
  if (app) app->stop();
  if (serving.joinable()) serving.join();
  app.reset();
  std::error_code ec;
  std::filesystem::remove_all(dataDir, ec);
}

// Replaces the App but keeps the data directory, so stored data carries over. The shared client is
// made anew, so references to the old one must not be kept.
void ServerTest::restart(int64_t clockOffset) {
  client.reset();
  if (app) app->stop();
  if (serving.joinable()) serving.join();
  app.reset();
  // The same port, so clients made before the restart still reach the server.
  Settings s = settings;
  s.port = port;
  startServer(*this, app, serving, port, s, clockOffset);
  ASSERT_TRUE(app);
  client = std::make_unique<httplib::Client>("127.0.0.1", port);
  client->set_read_timeout(60);
  for (int i = 0; i < 200; ++i) {
    if (auto r = client->Get("/api/health"); r && r->status == 200) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FAIL() << "server did not start again";
}

std::unique_ptr<httplib::Client> ServerTest::clientFrom(const std::string& ip) {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
  c->set_read_timeout(60);
  c->set_socket_options([ip](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Port 0 lets the system choose the outgoing port.
    local.sin_port = 0;
    ::inet_pton(AF_INET, ip.c_str(), &local.sin_addr);
    ::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof(local));
  });
  return c;
}

Resp ServerTest::postForm(
    const std::string& path,
    const std::vector<std::tuple<std::string, std::string, std::string>>& parts,
    const std::string& token) {
  httplib::MultipartFormDataItems items;
  // Each tuple is field name, content and file name. An empty file name makes a plain form field;
  // otherwise the part is sent as a CSV file.
  for (const auto& [name, content, file] : parts) {
    items.push_back({name, content, file, file.empty() ? "" : "text/csv"});
  }
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  return toResp(client->Post(path.c_str(), headers, items));
}

Resp toResp(const httplib::Result& res) {
  Resp out;
  if (!res) {
    // Marks the test as failed but lets it go on, so the caller gets an empty Resp.
    ADD_FAILURE() << "no answer";
    return out;
  }
  out.status = res->status;
  out.body = res->body;
  out.headers = res->headers;
  // A body that does not parse as JSON is not an error here; it can still be read from `body`.
  if (auto j = parseJson(res->body)) out.json = std::move(*j);
  return out;
}

Resp ServerTest::call(const std::string& method, const std::string& path, const Json& body,
                      const httplib::Headers& headers, const std::string& token) {
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.headers = headers;
  if (!token.empty()) req.headers.emplace("Authorization", "Bearer " + token);
  // A null body sends no content and no content type, which is how get and del use it.
  if (!body.is_null()) {
    req.body = dumpJson(body);
    req.headers.emplace("Content-Type", "application/json");
  }
  auto res = client->send(req);
  Resp out;
  if (!res) {
    ADD_FAILURE() << method << " " << path << ": no answer";
    return out;
  }
  out.status = res->status;
  out.body = res->body;
  out.headers = res->headers;
  if (auto j = parseJson(res->body)) out.json = std::move(*j);
  return out;
}

Resp ServerTest::get(const std::string& path, const std::string& token) {
  return call("GET", path, nullptr, {}, token);
}
Resp ServerTest::post(const std::string& path, const Json& body, const std::string& token,
                      const httplib::Headers& headers) {
  // Unlike put, a missing body becomes an empty JSON object, so a POST always carries JSON.
  return call("POST", path, body.is_null() ? Json::object() : body, headers, token);
}
Resp ServerTest::put(const std::string& path, const Json& body, const std::string& token) {
  return call("PUT", path, body, {}, token);
}
Resp ServerTest::del(const std::string& path, const std::string& token) {
  return call("DELETE", path, nullptr, {}, token);
}

// Creates the company with its owner and an 18% tax (1800 basis points), then signs the owner in
// and returns the access token.
std::string ServerTest::setupCompany(const std::string& email, const std::string& password) {
  Json body = {
      {"company",
       {{"name", "Acme Traders Ltd"},
        {"base_currency", "UGX"},
        {"fiscal_year_start", "01-01"},
        {"email", "books@acme.example"}}},
      {"owner",
       {{"first_name", "Ada"}, {"last_name", "Owner"}, {"email", email}, {"password", password}}},
      {"tax", {{"name", "VAT"}, {"rate_bps", 1800}}}};
  auto r = post("/api/v1/setup", body);
  EXPECT_EQ(r.status, 201) << r.body;
  return login(email, password);
}

std::string ServerTest::login(const std::string& email, const std::string& password) {
  auto r = post("/api/v1/auth/login", {{"email", email}, {"password", password}});
  EXPECT_EQ(r.status, 200) << r.body;
  // Stops before reading tokens that a refused login does not carry.
  if (r.status != 200) return "";
  return r.data()["tokens"]["access_token"].get<std::string>();
}

// Writes the user straight to the database instead of through the API, then signs in normally. The
// role must already exist, because the lookup is dereferenced unchecked. Part of a new id goes
// into the address so one test can add several users.
std::string ServerTest::userWithRole(const std::string& role) {
  std::string email = "user-" + ids::New().substr(24) + "@example.com";
  EXPECT_FALSE(app->db().transaction([&](sql::Conn& c) -> Error {
    users::create(c, {email, "password-1234", "Test", role, *users::roleIdByName(c, role)});
    return {};
  }));
  return login(email, "password-1234");
}

Json ServerTest::push(const std::string& token, const Json& changes) {
  // A braced list of one change arrives as that change itself.
  Json list = changes.is_object() ? Json::array({changes}) : changes;
  auto r = post("/api/sync/push", {{"changes", list}}, token);
  // Status 200 covers the request as a whole; each change has its own entry in the results, which
  // callers must check.
  EXPECT_EQ(r.status, 200) << r.body;
  return r.json.value("results", Json::array());
}

std::string ServerTest::create(const std::string& token, const std::string& model, Json data) {
  // The id is chosen here and sent along, so it can be returned without reading it from the reply.
  std::string id = ids::New();
  auto results =
      push(token,
           Json::array(
               {{{"op", "create"}, {"model", model}, {"id", id}, {"version", 0}, {"data", data}}}));
  EXPECT_TRUE(results[0].value("ok", false)) << results.dump();
  return id;
}

// Several accounts may share a subtype; the earliest created one is taken.
std::string ServerTest::accountId(const std::string& subtype) {
  return app->db()
      .queryText(
          "SELECT id FROM records WHERE model = 'accounts' AND json_extract(data, '$.subtype') = ? "
          "ORDER BY created_at LIMIT 1",
          {subtype})
      .value;
}

std::string ServerTest::taxRateId() {
  return app->db().queryText("SELECT id FROM records WHERE model = 'tax_rates' LIMIT 1").value;
}

// Gives one pair per undeleted line, in position order: the account's subtype and debit minus
// credit, so a credit of 500 appears as -500. Lines whose account has no record are left out by
// the join.
std::vector<std::pair<std::string, int64_t>> entryLines(App& app, const std::string& entryId) {
  std::vector<std::pair<std::string, int64_t>> out;
  EXPECT_FALSE(app.db().query(
      "SELECT json_extract(a.data, '$.subtype'), json_extract(l.data, '$.debit.amount') - "
      "json_extract(l.data, '$.credit.amount') FROM records l JOIN records a ON a.model = "
      "'accounts' AND a.id = json_extract(l.data, '$.account_id') WHERE l.model = "
      "'journal_lines' AND l.parent_id = ? AND l.deleted = 0 ORDER BY json_extract(l.data, "
      "'$.position')",
      {entryId}, [&](const sql::Row& r) { out.emplace_back(r.text(0), r.i64(1)); }));
  return out;
}

}  // namespace corb::server::testing
