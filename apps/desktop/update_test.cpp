// The update methods as App serves them: settings read on every call, the record of the last
// check, and the whole installation path against an HTTPS update host on loopback.
#include "update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "app.h"
#include "corb/base64.h"
#include "updater/test_support.h"

namespace corb::desktop {
namespace {

using updater::testing::LocalServer;
using updater::testing::readFile;
using updater::testing::sha256Hex;
using updater::testing::signedFeed;
using updater::testing::SigningKey;
using updater::testing::TempDir;
using updater::testing::TestAuthority;

// Written out here, unlike kUpdatesNotSetUp, so the tests pin the exact wording; a reworded
// message has to be changed here too.
constexpr const char* kNoKey = "this build has no update key, so updates cannot be checked";

// Sets or clears an environment variable for one test.
class EnvVar {
 public:
  // A null value removes the variable for the lifetime of the object, while "" sets it to an empty
  // text. The settings table has cases for both.
  EnvVar(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string because the pointer from getenv may stop being valid
    // once setenv or unsetenv runs.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // Puts back the value found at construction, whatever plain setenv and unsetenv calls did in
  // between. Tests rely on this when they change a variable directly after declaring an EnvVar for
  // it.
  ~EnvVar() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Each row sets both variables and both build settings, then expects either a configured service
// or the same refusal from Check and Install. The second half keeps one service and changes the
// environment under it.
TEST(UpdateSettingsTest, EnvironmentFirstThenBuildSettingsReadOnEveryCall) {
  SigningKey key;
  const std::string k = key.publicBase64;
  // This and the next value are well-formed base64, so their length alone is what gets them
  // refused.
  const std::string k31 = base64Encode(std::string(31, 'k'));
  const std::string k33 = base64Encode(std::string(33, 'k'));
  const std::string spaced = " " + k + "\n";
  struct Case {
    const char* name;
    const char* envFeed;  // nullptr: unset
    const char* envKey;
    std::string defaultFeed;
    std::string defaultKey;
    const char* error;  // nullptr: configured
  };
  const Case cases[] = {
      {"nothing set", nullptr, nullptr, "", "", kUpdatesNotSetUp},
      {"both variables", "https://u.example/feed", k.c_str(), "", "", nullptr},
      {"both build settings", nullptr, nullptr, "https://u.example/feed", k, nullptr},
      {"empty variables count as unset", "", "", "https://u.example/feed", k, nullptr},
      {"empty variables and no defaults", "", "", "", "", kUpdatesNotSetUp},
      {"feed without key", "https://u.example/feed", nullptr, "", "", kNoKey},
      {"key without feed", nullptr, k.c_str(), "", "", kUpdatesNotSetUp},
      {"31-byte key", "https://u.example/feed", k31.c_str(), "", "", kNoKey},
      {"33-byte key", "https://u.example/feed", k33.c_str(), "", "", kNoKey},
      {"bad key in the variable beats a good default", "https://u.example/feed", "not base64", "",
       k, kNoKey},
      {"key with space around it", "https://u.example/feed", spaced.c_str(), "", "", nullptr},
      // The feed address itself is only checked by the check.
      {"http feed address", "http://u.example/feed", k.c_str(), "", "", nullptr},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that each row's variables are put back before the next row sets
    // its own.
    EnvVar feed("UPDATE_FEED_URL", c.envFeed);
    EnvVar pub("UPDATE_PUBLIC_KEY", c.envKey);
    auto service = makeUpdateService({"1.0.0", c.defaultFeed, c.defaultKey});
    EXPECT_EQ(service->Configured(), c.error == nullptr) << c.name;
    if (c.error) {
      EXPECT_EQ(service->Check().err.message(), c.error) << c.name;
      // A refused installation must not reach the quit callback, or the app would close without an
      // installer running.
      bool quit = false;
      EXPECT_EQ(service->Install([&] { quit = true; }).message(), c.error) << c.name;
      EXPECT_FALSE(quit);
    }
  }

  // Settings are read again on every call.
  EnvVar feed("UPDATE_FEED_URL", nullptr);
  // These two objects also undo the plain setenv calls below when the test ends.
  EnvVar pub("UPDATE_PUBLIC_KEY", nullptr);
  auto service = makeUpdateService({"1.0.0", "", ""});
  EXPECT_FALSE(service->Configured());
  // Changed without making a new service: a service that had read its settings at construction
  // would stay unconfigured.
  setenv("UPDATE_FEED_URL", "https://u.example/feed", 1);
  setenv("UPDATE_PUBLIC_KEY", k.c_str(), 1);
  EXPECT_TRUE(service->Configured());
  unsetenv("UPDATE_PUBLIC_KEY");
  EXPECT_FALSE(service->Configured());
}

// Configured accepts an http feed address, as the table above shows; the refusal comes from Check.
// The address is turned down before a request is made, so no server is needed.
TEST(UpdateSettingsTest, HttpFeedAddressIsRefusedByTheCheck) {
  SigningKey key;
  EnvVar feed("UPDATE_FEED_URL", "http://u.example/feed");
  EnvVar pub("UPDATE_PUBLIC_KEY", key.publicBase64.c_str());
  EXPECT_EQ(makeUpdateService({"1.0.0", "", ""})->Check().err.message(),
            "update addresses must be https (got \"http\")");
}

// An HTTPS update host serving a feed and a fake installer that records how it was started.
class InstallTest : public ::testing::Test {
 protected:
  // The two EnvVar members clear the variables here and remember what they held. SetUp then fills
  // them with plain setenv, and the members restore the old values when the fixture goes away.
  InstallTest()
      : server_(&ca_),
        feedEnv_("UPDATE_FEED_URL", nullptr),
        keyEnv_("UPDATE_PUBLIC_KEY", nullptr) {}

  void SetUp() override {
    // The script appends, so a second start would add a second line instead of hiding behind the
    // first. "$#" writes the number of arguments, and the single quotes keep the marker path one
    // word for the shell.
    installer_ = "#!/bin/sh\necho \"started with $# arguments\" >> '" + marker_ + "'\n";
    server_.routes().Get("/feed", [this](const httplib::Request&, httplib::Response& res) {
      // The handler runs on a server thread while the test changes the answer, so both sides take
      // mu_.
      std::lock_guard lock(mu_);
      res.status = feedStatus_;
      res.set_content(feed_, "text/plain");
    });
    // The file name is fixed whatever version is offered: an offer of 2.0.0 still points at this
    // route.
    server_.routes().Get("/dl/corbellane-setup-1.2.0.sh",
                         [this](const httplib::Request&, httplib::Response& res) {
                           ++downloads_;
                           res.set_content(installer_, "application/octet-stream");
                         });
    server_.start();
    setenv("UPDATE_FEED_URL", server_.url("/feed").c_str(), 1);
    setenv("UPDATE_PUBLIC_KEY", key_.publicBase64.c_str(), 1);
    // The build settings stay empty, so feed address and key come from the environment alone and a
    // test can take them away again.
    UpdateSettings settings{"1.0.0", "", ""};
    settings.testing.caFile = ca_.caFile();
    settings.downloadFolder = folder_;
    service_ = makeUpdateService(settings);
  }

  // The text in extra is pasted in before the closing brace, so it must start with a comma, as in
  // ,"min_version":"1.5.0". An empty digest means the true hash of installer_; any other text is
  // sent as it stands.
  void offer(const std::string& version, const std::string& extra = "",
             const std::string& digest = "") {
    std::lock_guard lock(mu_);
    feed_ = signedFeed(R"({"version":")" + version + R"(","url":")" +
                           server_.url("/dl/corbellane-setup-1.2.0.sh") + R"(","sha256":")" +
                           (digest.empty() ? sha256Hex(installer_) : digest) + "\"" + extra + "}",
                       key_);
    // Makes a new offer visible even after feedAnswers has set an error status.
    feedStatus_ = 200;
  }
  void feedAnswers(int status) {
    std::lock_guard lock(mu_);
    feedStatus_ = status;
  }
  // Waits for the fake installer to have written its line.
  std::string installerOutput() {
    // The installer runs as its own process and may write after Install has returned. 500 waits of
    // 10 ms give it about 5 seconds; after that the empty text is returned and the caller's
    // comparison fails instead of hanging.
    for (int i = 0; i < 500 && readFile(marker_).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return readFile(marker_);
  }

  // Declaration order matters: server_ is given the address of ca_, and folder_ and marker_ are
  // built from tmp_, so ca_ and tmp_ have to come first.
  TestAuthority ca_;
  SigningKey key_;
  LocalServer server_;
  TempDir tmp_;
  std::string folder_ = tmp_ / "corbellane-update";
  std::string marker_ = tmp_ / "installer-ran";
  std::string installer_;
  EnvVar feedEnv_, keyEnv_;
  // Guards feed_ and feedStatus_, which the test and the feed handler share.
  std::mutex mu_;
  std::string feed_;
  int feedStatus_ = 200;
  std::atomic<int> downloads_{0};
  std::shared_ptr<UpdateService> service_;
};

TEST_F(InstallTest, CheckThenInstallStartsTheInstallerAndQuits) {
  offer("1.2.0", R"(,"notes":"Faster sync.","size":)" + std::to_string(installer_.size()));
  auto info = service_->Check();
  ASSERT_TRUE(info.ok()) << info.err.message();
  // The manifest gives no release date, so "released" shows the zero time.
  EXPECT_EQ(dumpJson(info.value),
            R"({"available":true,"current":"1.0.0","latest":"1.2.0","notes":"Faster sync.",)"
            R"("released":"0001-01-01T00:00:00Z","size":)" +
                std::to_string(installer_.size()) + "}");

  int quits = 0;
  Error err = service_->Install([&] { ++quits; });
  // An Error counts as true when something went wrong, so ASSERT_FALSE means success here.
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(installerOutput(), "started with 0 arguments\n");
  EXPECT_EQ(readFile(folder_ + "/corbellane-setup-1.2.0.sh"), installer_);
}

// Three ways to have nothing to install: no check yet, a check that found the installed version,
// and a check that ended in an error. The download count at the end shows that Install refused
// before fetching anything.
TEST_F(InstallTest, InstallNeedsACheckThatFoundAnUpdate) {
  int quits = 0;
  auto quit = [&] { ++quits; };
  EXPECT_EQ(service_->Install(quit).message(), "check for updates first");

  offer("1.0.0");
  ASSERT_TRUE(service_->Check().ok());
  EXPECT_EQ(service_->Install(quit).message(), "check for updates first");

  // An update the installed version is too old to take is recorded as not available.
  offer("2.0.0", R"(,"min_version":"1.5.0")");
  EXPECT_EQ(service_->Check().err.message(),
            "this version is too old to update directly; contact your supplier");
  EXPECT_EQ(service_->Install(quit).message(), "check for updates first");
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(downloads_, 0);
}

TEST_F(InstallTest, AFailedCheckKeepsTheLastRecord) {
  offer("1.2.0");
  ASSERT_TRUE(service_->Check().ok());
  feedAnswers(503);
  EXPECT_EQ(service_->Check().err.message(), "the update server answered 503");
  offer("9.9.9", "", "00");  // never checked, so never used
  int quits = 0;
  // The last offer carries the digest "00", which no file can match. Success therefore shows that
  // Install used the manifest recorded by the first check and did not read the feed again.
  ASSERT_FALSE(service_->Install([&] { ++quits; }));
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(installerOutput(), "started with 0 arguments\n");
}

TEST_F(InstallTest, AnInstallerThatDoesNotMatchIsNotStarted) {
  // 64 hex digits have the shape of a SHA-256 digest, so the check passes and the mismatch only
  // shows once the file is downloaded.
  offer("1.2.0", "", std::string(64, 'a'));
  ASSERT_TRUE(service_->Check().ok());
  int quits = 0;
  EXPECT_EQ(service_->Install([&] { ++quits; }).message(),
            "the downloaded installer does not match its checksum and was deleted");
  EXPECT_EQ(quits, 0);
  // Read directly, because installerOutput would wait its full 5 seconds for a file that must stay
  // empty.
  EXPECT_TRUE(readFile(marker_).empty());

  // The settings went away between the check and the installation.
  offer("1.2.0");
  ASSERT_TRUE(service_->Check().ok());
  unsetenv("UPDATE_FEED_URL");
  // A good record exists at this point, so the message shows that the settings are looked at
  // before the record.
  EXPECT_EQ(service_->Install([&] { ++quits; }).message(), kUpdatesNotSetUp);
  EXPECT_EQ(quits, 0);
}

// The bound methods reach the service; quitting goes through the shell's context.
TEST_F(InstallTest, AppForwardsTheThreeMethods) {
  offer("1.2.0");
  // App gets the fixture's own service, so the record left by CheckForUpdate is the one
  // InstallUpdate works from.
  App app(nullptr, service_);
  EXPECT_TRUE(app.UpdatesConfigured());
  auto info = app.CheckForUpdate();
  ASSERT_TRUE(info.ok()) << info.err.message();
  EXPECT_TRUE(info.value["available"].get<bool>());
  ASSERT_FALSE(app.InstallUpdate());
  EXPECT_EQ(installerOutput(), "started with 0 arguments\n");
}

}  // namespace
}  // namespace corb::desktop
