#include "signing.h"

#include <gtest/gtest.h>

#include "corb/base64.h"
#include "updater/feed.h"

namespace corb::release {
namespace {

const std::string kManifest =
    R"({"version":"1.2.0","url":"https://updates.example/corbellane-setup-1.2.0.run",)"
    R"("sha256":"49BC20DF15E412A64472421E13FE86FF1C5165E18B2AFCCF160D4DC19FE68A14","size":7})";

TEST(Signing, KeyPairsAreInTheFormsTheProgramAndOpensslRead) {
  auto pair = generateKeyPair();
  ASSERT_TRUE(pair.ok()) << pair.err.message();
  EXPECT_EQ(pair.value.publicKeyBase64.size(), 44u);
  EXPECT_TRUE(updater::PublicKey(pair.value.publicKeyBase64).ok());
  EXPECT_EQ(pair.value.privateKeyPem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  EXPECT_EQ(publicKeyOf(pair.value.privateKeyPem).value, pair.value.publicKeyBase64);
  EXPECT_NE(generateKeyPair().value.publicKeyBase64, pair.value.publicKeyBase64);
}

TEST(Signing, SignedFeedsAreAcceptedWithTheirKeyOnly) {
  auto pair = generateKeyPair().value;
  auto feed = signFeed(kManifest, pair.privateKeyPem);
  ASSERT_TRUE(feed.ok()) << feed.err.message();
  EXPECT_EQ(feed.value.rfind("CORBELLANE-UPDATE-1.", 0), 0u);
  EXPECT_EQ(feed.value.find('='), std::string::npos);

  auto m = updater::Parse(feed.value, updater::PublicKey(pair.publicKeyBase64).value);
  ASSERT_TRUE(m.ok()) << m.err.message();
  EXPECT_EQ(m.value.version, "1.2.0");
  EXPECT_EQ(m.value.size, 7);

  auto other = generateKeyPair().value;
  EXPECT_EQ(
      updater::Parse(feed.value, updater::PublicKey(other.publicKeyBase64).value).err.message(),
      "the update feed was not signed by the vendor");
}

TEST(Signing, RefusesManifestsTheProgramWouldNotTake) {
  auto pem = generateKeyPair().value.privateKeyPem;
  struct Case {
    std::string manifest;
    std::string error;
  };
  const Case cases[] = {
      {"{", "the manifest is not JSON: "},
      {R"({"version":"1.2","url":"https://h/x","sha256":"00"})",
       "manifest version: \"1.2\" is not a version like 1.4.0"},
      {R"({"version":"1.2.0","url":"http://h/x","sha256":"00"})",
       "manifest url: update addresses must be https (got \"http\")"},
      {R"({"version":"1.2.0","url":"https://h/x","sha256":"00"})",
       "manifest sha256: not 64 hexadecimal digits"},
      {R"({"version":"1.2.0","url":"https://h/x","sha256":"00","size":"1"})",
       "manifest member \"size\" must be a 64-bit integer"},
      {R"({"version":"1.2.0","min_version":"one","url":"https://h/x","sha256":"00"})",
       "manifest min_version: \"one\" is not a version like 1.4.0"},
  };
  for (const auto& c : cases) {
    auto feed = signFeed(c.manifest, pem);
    ASSERT_FALSE(feed.ok()) << c.manifest;
    EXPECT_EQ(feed.err.message().substr(0, c.error.size()), c.error) << c.manifest;
  }
  EXPECT_EQ(signFeed(kManifest, "not a key").err.message(),
            "the private key is not an Ed25519 key in PEM form");
}

}  // namespace
}  // namespace corb::release
