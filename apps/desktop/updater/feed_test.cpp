#include "updater/feed.h"

#include <gtest/gtest.h>

#include "corb/base64.h"
#include "corb/strings.h"
#include "signing.h"
#include "updater/client.h"
#include "updater/test_support.h"

namespace corb::updater {
namespace {

using testing::signedFeed;
using testing::SigningKey;

constexpr const char* kNotAFeed = "the update feed is not a Corbellane update feed";
constexpr const char* kNotSigned = "the update feed was not signed by the vendor";
constexpr const char* kNoKey = "this build has no update key, so updates cannot be checked";

const std::string kManifest =
    R"({"version":"1.2.0","url":"https://updates.example/dl/setup-1.2.0.exe",)"
    R"("sha256":"ab","size":42,"notes":"Faster sync.\nFewer clicks.",)"
    R"("released":"2024-05-01T09:30:00Z","min_version":"1.0.0"})";

class FeedTest : public ::testing::Test {
 protected:
  SigningKey key_;
};

TEST(PublicKeyTest, ReadsThe44CharacterFormOnly) {
  std::string raw(32, '\x07');
  auto ok = PublicKey("  " + base64Encode(raw) + "\n");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value, raw);

  for (const std::string& bad :
       {base64Encode(std::string(31, 'a')), base64Encode(std::string(33, 'a')), std::string(),
        base64UrlEncode(std::string(32, '\xfb')), base64Encode(raw).substr(0, 43)}) {
    auto key = PublicKey(bad);
    ASSERT_FALSE(key.ok()) << bad;
    EXPECT_EQ(key.err.message(), kNoKey);
  }
}

TEST_F(FeedTest, ReadsASignedFeed) {
  auto m = Parse("\n  " + signedFeed(kManifest, key_) + "\r\n", key_.publicRaw);
  ASSERT_TRUE(m.ok()) << m.err.message();
  EXPECT_EQ(m.value.version, "1.2.0");
  EXPECT_EQ(m.value.url, "https://updates.example/dl/setup-1.2.0.exe");
  EXPECT_EQ(m.value.sha256, "ab");
  EXPECT_EQ(m.value.size, 42);
  EXPECT_EQ(m.value.notes, "Faster sync.\nFewer clicks.");
  EXPECT_EQ(m.value.released.text(), "2024-05-01T09:30:00Z");
  EXPECT_EQ(m.value.min_version, "1.0.0");
}

TEST_F(FeedTest, RefusesMalformedFeeds) {
  std::string good = signedFeed(kManifest, key_);
  std::string body = good.substr(kFeedPrefix.size());
  std::string field1 = body.substr(0, body.find('.'));
  std::string field2 = body.substr(body.find('.') + 1);
  std::string signature = base64UrlDecode(field2).value;

  // A manifest whose encoding needs padding, and one whose encoding holds "-" and "_".
  std::string padded = kManifest + " ";
  while (base64Encode(padded).find('=') == std::string::npos) padded += " ";
  std::string paddedFeed = signedFeed(padded, key_);
  std::string special = R"({"version":"1.2.0","url":"https://h/x","sha256":"ab","notes":"??>>"})";
  std::string specialFeed = signedFeed(special, key_);
  ASSERT_TRUE(Parse(paddedFeed, key_.publicRaw).ok());
  ASSERT_NE(specialFeed.find_first_of("-_"), std::string::npos);
  ASSERT_TRUE(Parse(specialFeed, key_.publicRaw).ok());
  std::string paddedBody = paddedFeed.substr(kFeedPrefix.size());
  std::string paddedField1 = paddedBody.substr(0, paddedBody.find('.'));

  std::string bigManifest = R"({"version":"1.2.0","url":"https://h/x","sha256":"ab","notes":")" +
                            std::string(52000, 'n') + R"("})";
  std::string bigFeed = signedFeed(bigManifest, key_);
  ASSERT_GT(bigFeed.size(), 65536u);
  ASSERT_LT(bigFeed.size(), 70001u);

  struct Case {
    const char* name;
    std::string feed;
  };
  const Case cases[] = {
      {"empty", ""},
      {"lower-case prefix", "corbellane-update-1." + body},
      {"other version", "CORBELLANE-UPDATE-2." + body},
      {"no prefix", body},
      {"one field", std::string(kFeedPrefix) + field1},
      {"three fields", good + "." + field2},
      {"empty third field", good + "."},
      {"padding on field 1", std::string(kFeedPrefix) + paddedField1 + "=." +
                                 base64UrlEncode(release::sign(padded, key_.privatePem).value)},
      {"padding on field 2", good + "=="},
      {"standard alphabet", replaceAll(replaceAll(specialFeed, "-", "+"), "_", "/")},
      {"short signature",
       std::string(kFeedPrefix) + field1 + "." + base64UrlEncode(signature.substr(0, 63))},
      {"long signature",
       std::string(kFeedPrefix) + field1 + "." + base64UrlEncode(signature + "x")},
      {"70,000 bytes of a signed manifest", bigFeed},
      {"text after the feed", good + " trailing"},
  };
  for (const auto& c : cases) {
    auto m = Parse(c.feed, key_.publicRaw);
    ASSERT_FALSE(m.ok()) << c.name;
    EXPECT_EQ(m.err.message(), kNotAFeed) << c.name;
  }
}

TEST_F(FeedTest, LengthBoundCountsAfterSurroundingSpaceIsRemoved) {
  // Grow the notes one byte at a time: the last feed within 65,536 bytes is read even with
  // white space around it, the first one past the bound is not.
  auto feedWithNotes = [&](size_t n) {
    return signedFeed(R"({"version":"1.2.0","url":"https://h/x","sha256":"ab","notes":")" +
                          std::string(n, 'n') + R"("})",
                      key_);
  };
  size_t n = 48900;
  while (feedWithNotes(n + 1).size() <= kMaxFeedBytes) ++n;
  std::string largest = feedWithNotes(n);
  std::string over = feedWithNotes(n + 1);
  ASSERT_GE(largest.size(), kMaxFeedBytes - 2);
  ASSERT_GT(over.size(), kMaxFeedBytes);
  EXPECT_TRUE(Parse(std::string(100, ' ') + largest + "\n\n", key_.publicRaw).ok());
  EXPECT_EQ(Parse(over, key_.publicRaw).err.message(), kNotAFeed);
}

TEST_F(FeedTest, ASignatureThatDoesNotVerifyIsReportedBeforeTheContent) {
  SigningKey other;
  std::string byOther = signedFeed(kManifest, other);
  EXPECT_EQ(Parse(byOther, key_.publicRaw).err.message(), kNotSigned);

  // Not JSON at all, but signed by someone else: still "not signed".
  EXPECT_EQ(Parse(signedFeed("not json", other), key_.publicRaw).err.message(), kNotSigned);

  // One flipped byte of the manifest.
  std::string tampered = kManifest;
  tampered[tampered.find("1.2.0")] = '9';
  std::string good = signedFeed(kManifest, key_);
  std::string sigField = good.substr(good.rfind('.') + 1);
  EXPECT_EQ(
      Parse(std::string(kFeedPrefix) + base64UrlEncode(tampered) + "." + sigField, key_.publicRaw)
          .err.message(),
      kNotSigned);

  // Signed over the base64 text instead of the decoded bytes.
  std::string field1 = base64UrlEncode(kManifest);
  std::string overText = release::sign(field1, key_.privatePem).value;
  EXPECT_EQ(
      Parse(std::string(kFeedPrefix) + field1 + "." + base64UrlEncode(overText), key_.publicRaw)
          .err.message(),
      kNotSigned);
}

TEST_F(FeedTest, AKeyOfTheWrongLengthIsAKeyError) {
  std::string feed = signedFeed(kManifest, key_);
  EXPECT_EQ(Parse(feed, key_.publicRaw.substr(0, 31)).err.message(), kNoKey);
  EXPECT_EQ(Parse(feed, key_.publicRaw + "x").err.message(), kNoKey);
  EXPECT_EQ(Parse("garbage", "").err.message(), kNoKey);
}

TEST_F(FeedTest, SignedManifestsThatCannotBeReadAreNotFeeds) {
  const char* manifests[] = {
      "not json",
      "[]",
      "null",
      R"({"url":"https://h/x","sha256":"ab"})",
      R"({"version":"1.2","url":"https://h/x","sha256":"ab"})",
      R"({"version":120,"url":"https://h/x","sha256":"ab"})",
      R"({"version":"1.2.0","url":"https://h/x","sha256":"ab","size":"42"})",
      R"({"version":"1.2.0","url":"https://h/x","sha256":"ab","size":4.5})",
      R"({"version":"1.2.0","url":"https://h/x","sha256":"ab","size":1e3})",
      R"({"version":"1.2.0","url":"https://h/x","sha256":"ab","size":9223372036854775808})",
      R"({"version":"1.2.0","url":"https://h/x","sha256":"ab","released":"2024-05-01"})",
      R"({"version":"1.2.0","url":"https://h/x","sha256":"ab","released":1714555800})",
      R"({"version":"1.2.0","url":"https://h/x","sha256":["ab"]})",
      R"({"version":"1.2.0","url":"https://h/x","sha256":"ab","notes":true})",
      R"({"version":"1.2.0","url":"https://h/x","sha256":"ab","min_version":1})",
      R"({"version":"1.2.0","url":"https://h/x"} extra)",
  };
  for (const char* manifest : manifests) {
    auto m = Parse(signedFeed(manifest, key_), key_.publicRaw);
    ASSERT_FALSE(m.ok()) << manifest;
    EXPECT_EQ(m.err.message(), kNotAFeed) << manifest;
  }
}

TEST(ReadManifest, MatchesKeysWithoutRegardToCaseAndIgnoresUnknownOnes) {
  auto m = readManifest(
      R"({"VERSION":"2.0.0","Url":"https://h/a","SHA256":"AB","Size":-5,"NOTES":"n",)"
      R"("Released":"2024-05-01T11:30:00.250+02:00","MIN_VERSION":"1.1.0","channel":"beta",)"
      R"("notes":null,"extra":{"nested":[1,2]}})");
  ASSERT_TRUE(m.ok()) << m.err.message();
  EXPECT_EQ(m.value.version, "2.0.0");
  EXPECT_EQ(m.value.url, "https://h/a");
  EXPECT_EQ(m.value.sha256, "AB");
  EXPECT_EQ(m.value.size, -5);
  EXPECT_EQ(m.value.notes, "n");
  EXPECT_EQ(m.value.released.text(), "2024-05-01T11:30:00.25+02:00");
  EXPECT_EQ(m.value.min_version, "1.1.0");

  auto later = readManifest(R"({"version":"1.0.0","Version":"3.0.0"})");
  EXPECT_EQ(later.value.version, "3.0.0");
}

TEST(TimestampTest, WritesBackAsRead) {
  const char* same[] = {"2024-05-01T09:30:00Z", "2024-05-01T11:30:00+02:00",
                        "1999-12-31T23:59:59.123456789-05:30", "2024-02-29T00:00:00.5Z"};
  for (const char* text : same) {
    auto t = Timestamp::parse(text);
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(t->text(), text);
  }
  EXPECT_EQ(Timestamp::parse("2024-05-01T09:30:00+00:00")->text(), "2024-05-01T09:30:00Z");
  EXPECT_EQ(Timestamp::parse("2024-05-01T09:30:00.1200Z")->text(), "2024-05-01T09:30:00.12Z");
  EXPECT_EQ(Timestamp{}.text(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(Timestamp::parse("0001-01-01T00:00:00Z"), Timestamp{});
  EXPECT_FALSE(Timestamp::parse("2024-05-01 09:30:00Z"));
  EXPECT_FALSE(Timestamp::parse("2024-13-01T09:30:00Z"));
}

TEST(InfoJson, WritesReleasedAlwaysAndNotesAndSizeOnlyWhenSet) {
  Info bare{.Available = false, .Current = "1.0.0", .Latest = "1.0.0"};
  EXPECT_EQ(dumpJson(toJson(bare)), R"({"available":false,"current":"1.0.0","latest":"1.0.0",)"
                                    R"("released":"0001-01-01T00:00:00Z"})");
  Info full{.Available = true,
            .Current = "1.0.0",
            .Latest = "1.2.0-beta",
            .Notes = "Line one\nLine two",
            .Released = *Timestamp::parse("2024-05-01T09:30:00Z"),
            .Size = 1234};
  EXPECT_EQ(dumpJson(toJson(full)),
            R"({"available":true,"current":"1.0.0","latest":"1.2.0-beta",)"
            R"("notes":"Line one\nLine two","released":"2024-05-01T09:30:00Z","size":1234})");
}

}  // namespace
}  // namespace corb::updater
