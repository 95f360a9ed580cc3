/*
 * Pins which addresses the update code accepts, how they are split, and which file name an
 * installer gets from its address. The address cases go through Client::checkURL, so they cover
 * the parser, the https rule and the exact messages together. The file name cases run the parser
 * first and hand its decoded path to installerFileName, the two steps an address goes through
 * before it names a file.
 */
#include "updater/address.h"

#include <gtest/gtest.h>

#include "updater/client.h"

namespace corb::updater {
namespace {

TEST(CheckURL, AcceptsHttpsAndHttpOnlyWhenAllowed) {
  // No feed address or key is set, because checkURL depends on AllowInsecure alone.
  Client strict;
  Client lenient{.AllowInsecure = true};
  struct Case {
    const char* url;
    // The two columns differ only for http addresses: AllowInsecure lets those through but excuses
    // neither another scheme such as ftp nor a malformed address.
    const char* strictError;  // nullptr: accepted
    const char* lenientError;
  };
  const Case cases[] = {
      {"https://updates.example/feed", nullptr, nullptr},
      {"HTTPS://updates.example:8443/feed?x=1#top", nullptr, nullptr},
      {"https://user:pw@updates.example/feed", nullptr, nullptr},
      {"https://[::1]:8443/feed", nullptr, nullptr},
      {"http://updates.example/feed", "update addresses must be https (got \"http\")", nullptr},
      {"HTTP://updates.example/feed", "update addresses must be https (got \"http\")", nullptr},
      {"ftp://updates.example/feed", "update addresses must be https (got \"ftp\")",
       "update addresses must be https (got \"ftp\")"},
      {"updates.example/feed", "\"updates.example/feed\" is not a web address",
       "\"updates.example/feed\" is not a web address"},
      {"https:///feed", "\"https:///feed\" is not a web address",
       "\"https:///feed\" is not a web address"},
      {"https:updates.example", "\"https:updates.example\" is not a web address",
       "\"https:updates.example\" is not a web address"},
      {"", "\"\" is not a web address", "\"\" is not a web address"},
      {"://updates.example", "\"://updates.example\" is not a web address",
       "\"://updates.example\" is not a web address"},
      {"https://updates.example:port/feed",
       "\"https://updates.example:port/feed\" is not a web address",
       "\"https://updates.example:port/feed\" is not a web address"},
      {"https://updates.example/%zz", "\"https://updates.example/%zz\" is not a web address",
       "\"https://updates.example/%zz\" is not a web address"},
      {"https://up dates.example/", "\"https://up dates.example/\" is not a web address",
       "\"https://up dates.example/\" is not a web address"},
      {"https://updates.example/\n", "\"https://updates.example/\\n\" is not a web address",
       "\"https://updates.example/\\n\" is not a web address"},
  };
  for (const auto& c : cases) {
    for (bool allow : {false, true}) {
      const Client& client = allow ? lenient : strict;
      const char* want = allow ? c.lenientError : c.strictError;
      auto got = client.checkURL(c.url);
      if (!want) {
        EXPECT_TRUE(got.ok()) << c.url << " " << got.err.message();
      } else {
        // Stops the test here, as there would be no message to compare if the address had been
        // accepted.
        ASSERT_FALSE(got.ok()) << c.url;
        EXPECT_EQ(got.err.message(), want) << c.url;
      }
    }
  }
}

TEST(ParseWebAddress, DecodesThePath) {
  // The port stays part of the host, "%20" becomes a space, and the query and fragment leave no
  // trace in the path.
  auto a = parseWebAddress("https://h:1/dl/setup%201.2.exe?token=x#frag");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->scheme, "https");
  EXPECT_EQ(a->host, "h:1");
  EXPECT_EQ(a->path, "/dl/setup 1.2.exe");
}

// Trailing slashes are skipped before the last segment is taken. An empty name, "." or "..", and
// names holding ':' or a backslash give way to the name built from the version, while "..." is
// kept as an ordinary name.
TEST(InstallerFileName, TakesTheLastSegmentOrFallsBack) {
  struct Case {
    const char* url;
    const char* name;
  };
  const Case cases[] = {
      {"https://h/dl/setup-1.2.0.exe", "setup-1.2.0.exe"},
      {"https://h/dl/setup-1.2.0.exe?sig=abc", "setup-1.2.0.exe"},
      {"https://h/dl/corbellane/", "corbellane"},
      {"https://h/dl/corbellane///", "corbellane"},
      {"https://h/dl/my%20setup.run", "my setup.run"},
      {"https://h", "corbellane-setup-1.2.0.exe"},
      {"https://h/", "corbellane-setup-1.2.0.exe"},
      {"https://h///", "corbellane-setup-1.2.0.exe"},
      {"https://h/dl/.", "corbellane-setup-1.2.0.exe"},
      {"https://h/dl/..", "corbellane-setup-1.2.0.exe"},
      {"https://h/dl/%2E%2E", "corbellane-setup-1.2.0.exe"},
      {"https://h/dl/..%2F..%2F..%2Fetc%2Fpasswd", "passwd"},
      {"https://h/dl/...", "..."},
      {"https://h/dl/c:setup.exe", "corbellane-setup-1.2.0.exe"},
      {"https://h/dl/a%5Cb.exe", "corbellane-setup-1.2.0.exe"},
  };
  for (const auto& c : cases) {
    // Decoding comes first, so "..%2F..%2F..%2Fetc%2Fpasswd" already holds real slashes when the
    // name is taken, and only "passwd" remains.
    auto address = parseWebAddress(c.url);
    ASSERT_TRUE(address) << c.url;
    EXPECT_EQ(installerFileName(address->path, "1.2.0"), c.name) << c.url;
  }
  // The version text of the fallback cannot lead out of the folder either.
  EXPECT_EQ(installerFileName("/", "1.2.0-/../../x"), "x.exe");
}

}  // namespace
}  // namespace corb::updater
