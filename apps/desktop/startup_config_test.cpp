// Start-up configuration: the server address rule and where the store lives.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app.h"

namespace corb::desktop::testing {
namespace {

// Each row gives both inputs and the expected address: a non-empty environment value wins, then a
// non-empty build default, then the local server.
TEST(ServerAddress, EnvironmentThenBuildDefaultThenLocalServer) {
  struct Case {
    std::string env, buildDefault, want;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080/api", "https://books.example/api", "http://127.0.0.1:8080/api"},
      {"", "https://books.example/api", "https://books.example/api"},
      {"", "", "http://localhost:8080/api"},
      {" http://x/api ", "", " http://x/api "},  // used as given, not trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(chooseAPIURL(c.env, c.buildDefault), c.want) << c.env;
}

// Puts HOME and XDG_CONFIG_HOME back after each test, since the environment is shared by the whole
// process and a changed value would leak into later tests.
class StorePath : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* v = std::getenv(name);
      // The value is copied because a later setenv may invalidate getenv's pointer; nullopt keeps
      // an unset variable distinct from an empty one, so TearDown can unset it again.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// HOME stays set throughout, so the first check shows XDG_CONFIG_HOME taking precedence, and the
// other two show the fallback to .config under HOME when it is unset or relative.
TEST_F(StorePath, LivesInTheUsersConfigurationFolder) {
  setenv("HOME", "/home/ada", 1);
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(defaultStorePath(), "/cfg/corbellane-app/sync.db");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(defaultStorePath(), "/home/ada/.config/corbellane-app/sync.db");
  setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // not a usable configuration folder
  EXPECT_EQ(defaultStorePath(), "/home/ada/.config/corbellane-app/sync.db");
}

}  // namespace
}  // namespace corb::desktop::testing
