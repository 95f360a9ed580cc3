// Health, uploads, profile.
#include "corb/base64.h"
#include "testing/server_fixture.h"

namespace corb::server::testing {
namespace {

// Runs the health, upload and profile routes over HTTP against the server from the shared fixture.
// Each test makes its own requests and checks status codes and JSON; the upload and profile tests
// first set up a company and use its token. Later steps build on earlier ones, such as the picture
// address that becomes the avatar, so their order matters.
class Misc : public ServerTest {};

TEST_F(Misc, HealthTellsEachServicesState) {
  auto r = get("/api/v1/health");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json["status"], "ok");
  for (const char* s : {"database", "api", "jobs", "storage", "email"})
    EXPECT_TRUE(r.json.contains(s)) << s;
  EXPECT_FALSE(r.json.contains("redis"));
  EXPECT_EQ(r.json["database"]["state"], "ok");
  EXPECT_EQ(get("/api/v1/nothing-here").status, 404);
  // A known path with the wrong method must give 405, unlike the unknown path above.
  EXPECT_EQ(call("DELETE", "/api/v1/health").status, 405);
}

TEST_F(Misc, UploadsAreCheckedStoredAndServedBack) {
  std::string token = setupCompany();
  // A 1x1 PNG.
  std::string png = base64Decode(
                        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhK"
                        "mMIQAAAABJRU5ErkJggg==")
                        .value;
  httplib::MultipartFormDataItems items = {{"file", png, "me.png", "image/png"}};
  httplib::Headers auth = {{"Authorization", "Bearer " + token}};
  auto res = client->Post("/api/v1/uploads", auth, items);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 201) << res->body;
  auto data = parseJson(res->body)->at("data");
  std::string url = data["url"];
  // A result of 0 from rfind with start 0 means that the address begins with this prefix.
  EXPECT_EQ(url.rfind("http://127.0.0.1:" + std::to_string(port) + "/api/uploads/", 0), 0u) << url;
  // Drops the scheme and host, because the client is already bound to the server.
  auto served = client->Get(url.substr(url.find("/api/")));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, png);
  EXPECT_EQ(served->get_header_value("Content-Type"), "image/png");

  // The length of 5 is given because the literal contains a zero byte that would otherwise end the
  // string. The part claims to be a PNG, so the 415 shows that the declared type alone is not
  // enough.
  httplib::MultipartFormDataItems exe = {
      {"file", std::string("MZ\x90\x00\x03", 5), "run.png", "image/png"}};
  auto refused = client->Post("/api/v1/uploads", auth, exe);
  EXPECT_EQ(refused->status, 415);
  // The encoded slashes make the name decode to a path that climbs out of the upload folder.
  EXPECT_EQ(get("/api/uploads/..%2F..%2Fbooks.db").status, 404);

  auto avatar = put("/api/v1/profile", {{"avatar", url}, {"job_title", "Owner"}}, token);
  ASSERT_EQ(avatar.status, 200) << avatar.body;
  EXPECT_EQ(get("/api/v1/auth/me", token).data()["avatar"], url);
  // One picture was stored, so the refused file must not be counted.
  EXPECT_EQ(get("/api/v1/uploads/stats", token).data()["total_count"], 1);
}

TEST_F(Misc, ProfileChangesDetailsAndPasswordAndKeepsAnOwner) {
  std::string token = setupCompany();
  auto r =
      put("/api/v1/profile",
          {{"first_name", "Grace"}, {"last_name", "N"}, {"email", "grace@example.com"}}, token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data()["email"], "grace@example.com");
  EXPECT_EQ(put("/api/v1/profile", {{"password", "short"}}, token).status, 422);
  // This second session is opened before the password changes, so that its end can be seen below.
  std::string other = login("grace@example.com", "correct horse battery");
  ASSERT_EQ(put("/api/v1/profile", {{"password", "a new long password"}}, token).status, 200);
  EXPECT_EQ(get("/api/v1/auth/me", other).status, 401);  // other sessions end
  EXPECT_EQ(get("/api/v1/auth/me", token).status, 200);
  EXPECT_FALSE(login("grace@example.com", "a new long password").empty());
  // The account is still the only owner here, so deletion is a conflict; the clerk below may go.
  auto last = del("/api/v1/profile", token);
  EXPECT_EQ(last.status, 409);
  std::string clerk = userWithRole("CLERK");
  EXPECT_EQ(del("/api/v1/profile", clerk).status, 200);
  EXPECT_EQ(get("/api/v1/auth/me", clerk).status, 401);
}

}  // namespace
}  // namespace corb::server::testing
