/*
 * Runs Client::Check against a local feed server and pins its results, its messages and which
 * failures still come with an Info. A test sets the answer with serve or serveManifest, makes a
 * client for that server, and looks at value and error separately, because one outcome carries
 * both. Most cases use plain http with AllowInsecure; the last test repeats the essentials over
 * TLS with a private authority.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "updater/client.h"
#include "updater/test_support.h"

namespace corb::updater {
namespace {

using testing::LocalServer;
using testing::signedFeed;
using testing::SigningKey;
using testing::TestAuthority;

// The text in extra goes in before the closing brace and must start with a comma. The digest "00"
// matches no file, which does not matter here because Check never downloads the installer.
std::string manifest(const std::string& version, const std::string& extra = "",
                     const std::string& url = "https://updates.example/dl/setup.exe") {
  return R"({"version":")" + version + R"(","url":")" + url + R"(","sha256":"00")" + extra + "}";
}

// A feed server whose answer each test sets.
class CheckTest : public ::testing::Test {
 protected:
  // "/moved" only redirects to "/feed", so a redirect test gets the same body as a direct one.
  void SetUp() override {
    server_.routes().Get("/feed", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.status = status_;
      res.set_content(body_, "text/plain");
    });
    server_.routes().Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(server_.url("/feed"));
    });
    server_.start();
  }
  void serve(const std::string& body, int status = 200) {
    std::lock_guard lock(mu_);
    body_ = body;
    status_ = status;
  }
  void serveManifest(const std::string& json) { serve(signedFeed(json, key_)); }
  // HTTP is left unset, so Check builds its own client. AllowInsecure is needed because this
  // server has no certificate.
  Client client(const std::string& current = "1.0.0") {
    return Client{.FeedURL = server_.url("/feed"),
                  .Pub = key_.publicRaw,
                  .Current = current,
                  .AllowInsecure = true};
  }

  SigningKey key_;
  LocalServer server_;
  // Guards body_ and status_, which the server thread reads while the test may set them.
  std::mutex mu_;
  std::string body_;
  int status_ = 200;
};

// The "same" row asks for at least 9.0.0 and still gives no error: min_version counts only when
// the offered version is newer. A min_version that cannot be read is ignored.
TEST_F(CheckTest, ComparesTheOfferedVersionWithTheInstalledOne) {
  struct Case {
    const char* name;
    std::string manifest;
    std::string current;
    bool available;
    const char* error;  // nullptr: none
  };
  const char* tooOld = "this version is too old to update directly; contact your supplier";
  const Case cases[] = {
      {"newer", manifest("1.2.0"), "1.0.0", true, nullptr},
      {"pre-release of a newer one", manifest("1.5.0-beta"), "1.0.0", true, nullptr},
      {"same", manifest("1.0.0", R"(,"min_version":"9.0.0")"), "1.0.0", false, nullptr},
      {"older", manifest("0.9.9"), "1.0.0", false, nullptr},
      {"same with a build suffix", manifest("1.0.0+build9"), "1.0.0", false, nullptr},
      {"installed below min_version", manifest("2.0.0", R"(,"min_version":"1.2.0")"), "1.0.0",
       false, tooOld},
      {"installed at min_version", manifest("2.0.0", R"(,"min_version":"1.2.0")"), "1.2.0", true,
       nullptr},
      {"unreadable min_version", manifest("2.0.0", R"(,"min_version":"soon")"), "1.0.0", true,
       nullptr},
      {"installed with a v", manifest("1.2.0"), "v1.0.0", true, nullptr},
  };
  for (const auto& c : cases) {
    serveManifest(c.manifest);
    auto got = client(c.current).Check({});
    // Looks at value instead of ok(), because the "too old" row brings an Info together with its
    // error.
    ASSERT_TRUE(got.value.has_value()) << c.name << ": " << got.err.message();
    EXPECT_EQ(got.value->Available, c.available) << c.name;
    // Current comes back exactly as configured, so "v1.0.0" keeps its "v".
    EXPECT_EQ(got.value->Current, c.current) << c.name;
    if (c.error) {
      EXPECT_EQ(got.err.message(), c.error) << c.name;
    } else {
      EXPECT_FALSE(got.err) << c.name << ": " << got.err.message();
    }
  }
}

TEST_F(CheckTest, InfoCarriesTheManifestAsGiven) {
  serveManifest(manifest(" v1.4.0-rc.1 ", R"(,"notes":"Line one\nLine two","size":5000,)"
                                          R"("released":"2024-05-01T09:30:00Z")"));
  auto got = client().Check({});
  ASSERT_TRUE(got.ok()) << got.err.message();
  const Info& info = *got.value;
  EXPECT_TRUE(info.Available);
  // The spaces and the "v" are accepted when versions are compared, but the text itself is passed
  // on unchanged.
  EXPECT_EQ(info.Latest, " v1.4.0-rc.1 ");
  ASSERT_TRUE(info.manifest);
  EXPECT_EQ(info.manifest->url, "https://updates.example/dl/setup.exe");
  EXPECT_EQ(dumpJson(toJson(info)),
            R"({"available":true,"current":"1.0.0","latest":" v1.4.0-rc.1 ",)"
            R"("notes":"Line one\nLine two","released":"2024-05-01T09:30:00Z","size":5000})");

  serveManifest(manifest("1.0.0"));
  // Without notes or a size those keys are left out, while "released" stays and shows the zero
  // time.
  EXPECT_EQ(dumpJson(toJson(*client().Check({}).value)),
            R"({"available":false,"current":"1.0.0","latest":"1.0.0",)"
            R"("released":"0001-01-01T00:00:00Z"})");
}

TEST_F(CheckTest, FailuresBeforeAnInfoComeAlone) {
  SigningKey other;
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error;
  };
  std::string good = signedFeed(manifest("1.2.0"), key_);
  // Both long bodies hold the same signed feed filled up to 70,000 bytes; only the filler differs.
  // Cut at the read bound, one is still a feed followed by line ends and the other is not.
  std::string padded70k = good + std::string(70000 - good.size(), '\n');
  std::string filled70k = good + std::string(70000 - good.size(), 'A');
  const Case cases[] = {
      {"not found", good, 404, "the update server answered 404"},
      {"server error", good, 503, "the update server answered 503"},
      {"not a feed", "hello", 200, "the update feed is not a Corbellane update feed"},
      {"70,000 bytes", filled70k, 200, "the update feed is not a Corbellane update feed"},
      // Only 65,537 bytes are read; what is read is a feed followed by white space.
      {"feed then white space past the read bound", padded70k, 200, ""},
      {"signed by another key", signedFeed(manifest("1.2.0"), other), 200,
       "the update feed was not signed by the vendor"},
      {"installer over http", signedFeed(manifest("1.2.0", "", "http://h/setup.exe"), key_), 200,
       ""},
      {"installer address without host", signedFeed(manifest("1.2.0", "", "https:///x"), key_), 200,
       "\"https:///x\" is not a web address"},
  };
  for (const auto& c : cases) {
    serve(c.body, c.status);
    auto got = client().Check({});
    // An empty error text marks the rows that must succeed.
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << c.name << ": " << got.err.message();
      continue;
    }
    EXPECT_FALSE(got.value.has_value()) << c.name;
    EXPECT_EQ(got.err.message(), c.error) << c.name;
  }
}

TEST_F(CheckTest, SettingsAreCheckedBeforeAnyRequest) {
  // The refusals follow the order of the steps in Check: a missing feed address, a feed address
  // that is not allowed, then an installed version that cannot be read.
  Client none = client();
  none.FeedURL = "";
  EXPECT_EQ(none.Check({}).err.message(), "updates are not configured");

  Client strict = client();
  strict.AllowInsecure = false;
  EXPECT_EQ(strict.Check({}).err.message(), "update addresses must be https (got \"http\")");

  Client noHost = client();
  noHost.FeedURL = "feed.example/updates";
  EXPECT_EQ(noHost.Check({}).err.message(), "\"feed.example/updates\" is not a web address");

  EXPECT_EQ(client("1.0").Check({}).err.message(),
            "installed version: \"1.0\" is not a version like 1.4.0");

  serveManifest(manifest("1.2.0"));
  // The key is handed to Parse after the answer has been read, so this case, unlike those above,
  // does send a request.
  Client badKey = client();
  // Dropping the first byte leaves a key one byte short.
  badKey.Pub = key_.publicRaw.substr(1);
  EXPECT_EQ(badKey.Check({}).err.message(),
            "this build has no update key, so updates cannot be checked");
}

TEST_F(CheckTest, UnreachableServerAndDeadline) {
  Client closed = client();
  // Nothing is expected to listen on port 1, so the connection itself fails.
  closed.FeedURL = "http://127.0.0.1:1/feed";
  auto got = closed.Check({});
  EXPECT_FALSE(got.value.has_value());
  // rfind with position 0 returns 0 only when the message starts with this text. The rest comes
  // from the transport and is left open.
  EXPECT_EQ(got.err.message().rfind(
                "could not reach the update server: Get \"http://127.0.0.1:1/feed\": ", 0),
            0u)
      << got.err.message();

  server_.routes().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    // The answer takes 1500 ms against a deadline of 200 ms, so the deadline has to end the
    // request.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("late", "text/plain");
  });
  Client slow = client();
  slow.FeedURL = server_.url("/slow");
  auto late = slow.Check(Context::withTimeout(std::chrono::milliseconds(200)));
  EXPECT_EQ(late.err.message().rfind(
                "could not reach the update server: Get \"" + slow.FeedURL + "\": ", 0),
            0u)
      << late.err.message();

  // The deadline has passed by the time Check looks at it, so Check returns without sending
  // anything.
  auto expired = client().Check(Context{std::chrono::steady_clock::now()});
  EXPECT_EQ(expired.err.message().rfind("could not reach the update server: ", 0), 0u);
}

TEST_F(CheckTest, RedirectsOfTheFeedAreFollowed) {
  serveManifest(manifest("1.2.0"));
  Client moved = client();
  moved.FeedURL = server_.url("/moved");
  auto got = moved.Check({});
  ASSERT_TRUE(got.ok()) << got.err.message();
  EXPECT_TRUE(got.value->Available);
}

// The same checks over TLS, with the test's own authority trusted only by this client.
TEST(CheckOverHttps, FeedOverHttpsAndInstallerAddressesMustBeHttps) {
  TestAuthority ca;
  SigningKey key;
  LocalServer server(&ca);
  // The handler reads this by reference and no lock guards it, so it is changed only between
  // checks.
  std::string body;
  server.routes().Get("/feed", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "text/plain");
  });
  server.start();
  // AllowInsecure keeps its default, so the https rule applies to the feed and to the installer
  // address.
  Client client{.FeedURL = server.url("/feed"), .Pub = key.publicRaw, .Current = "1.0.0"};
  client.testing.caFile = ca.caFile();

  body = signedFeed(manifest("1.2.0"), key);
  auto ok = client.Check({});
  ASSERT_TRUE(ok.ok()) << ok.err.message();
  EXPECT_TRUE(ok.value->Available);

  // The feed arrives over https and is properly signed; the http installer address alone makes
  // Check fail, and no Info is returned.
  body = signedFeed(manifest("1.2.0", "", "http://updates.example/setup.exe"), key);
  auto http = client.Check({});
  EXPECT_FALSE(http.value.has_value());
  EXPECT_EQ(http.err.message(), "update addresses must be https (got \"http\")");

  // Without the authority the server's certificate is not trusted.
  Client untrusting = client;
  untrusting.testing.caFile.clear();
  body = signedFeed(manifest("1.2.0"), key);
  EXPECT_EQ(untrusting.Check({}).err.message().rfind("could not reach the update server: ", 0), 0u);

  // A client of the caller's own is used as given.
  Client withHttp = untrusting;
  // testing.caFile is still empty in this copy, so success shows that the trust came from the HTTP
  // client handed in.
  withHttp.HTTP = std::make_shared<http::Client>(http::ClientOptions{.caFile = ca.caFile()});
  EXPECT_TRUE(withHttp.Check({}).ok());
}

}  // namespace
}  // namespace corb::updater
