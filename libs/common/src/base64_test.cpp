/*
 * Checks the encoder and decoder against fixed texts in both alphabets, including the exact
 * position reported for malformed input.
 */
#include "corb/base64.h"

#include <gtest/gtest.h>

namespace corb {
namespace {

TEST(Base64, StandardRoundTrips) {
  struct Case {
    std::string plain, encoded;
  };
  // The plain texts end in groups of one, two and three bytes. The last has an explicit length
  // because its zero byte would otherwise end the string.
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"f", "Zg=="},
                                         {"fo", "Zm8="},
                                         {"foo", "Zm9v"},
                                         {"foobar", "Zm9vYmFy"},
                                         {std::string("\xff\xfe\x00", 3), "//4A"}}) {
    EXPECT_EQ(base64Encode(c.plain), c.encoded);
    auto back = base64Decode(c.encoded);
    ASSERT_TRUE(back.ok()) << c.encoded;
    EXPECT_EQ(back.value, c.plain);
  }
}

TEST(Base64, StrictDecodingNamesTheBadByte) {
  struct Case {
    std::string text, error;
  };
  // Missing padding is reported at the length of the text, surplus padding or text at its first
  // byte, and nonzero leftover bits at the last data character.
  for (const Case& c : std::vector<Case>{
           {"Zm9v!", "illegal base64 data at input byte 4"},
           {"Zg", "illegal base64 data at input byte 2"},
           {"Zg=", "illegal base64 data at input byte 3"},
           {"Zm9v=", "illegal base64 data at input byte 4"},
           {"Zg==Zg==", "illegal base64 data at input byte 4"},
           {"Z", "illegal base64 data at input byte 0"},
           {"Zh==", "illegal base64 data at input byte 1"},
       }) {
    auto r = base64Decode(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.err.message(), c.error) << c.text;
  }
}

TEST(Base64, UrlSafeWithoutPadding) {
  // These bytes split into 62, 63, 62, 63, the two values where the alphabets differ.
  std::string bytes("\xfb\xff\xbf", 3);
  EXPECT_EQ(base64UrlEncode(bytes), "-_-_");
  EXPECT_EQ(base64UrlEncode("f"), "Zg");
  EXPECT_EQ(base64UrlDecode("Zg").value, "f");
  EXPECT_FALSE(base64UrlDecode("Zg==").ok());
  EXPECT_FALSE(base64UrlDecode("+/+/").ok());
}

}  // namespace
}  // namespace corb
