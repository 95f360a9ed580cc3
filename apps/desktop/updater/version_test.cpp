/*
 * Checks ParseVersion with one table of texts it must read and one of texts it must refuse with an
 * exact message, then compares parsed versions with each other.
 */
#include "updater/version.h"

#include <gtest/gtest.h>

namespace corb::updater {
namespace {

TEST(ParseVersion, ReadsReleaseTexts) {
  struct Case {
    const char* text;
    Version want;
  };
  // Leading zeros are plain decimal, so 07.010.0 reads as 7.10.0. The last case starts with the
  // largest int64_t, which must still fit.
  const Case cases[] = {
      {"1.4.0", {1, 4, 0}},        {"v1.4.0", {1, 4, 0}},
      {"  1.4.0\n", {1, 4, 0}},    {"1.4.0-beta.2", {1, 4, 0}},
      {"1.4.0+build7", {1, 4, 0}}, {"1.4.0-rc.1+build.5", {1, 4, 0}},
      {"07.010.0", {7, 10, 0}},    {"9223372036854775807.0.1", {INT64_MAX, 0, 1}},
  };
  for (const auto& c : cases) {
    auto v = ParseVersion(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.err.message();
    EXPECT_EQ(v.value, c.want) << c.text;
  }
}

TEST(ParseVersion, RejectsOtherTextsQuotingWhatWasLeft) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The message quotes what is left after trimming and cutting. "-1.0.0" is cut at its first
  // character and leaves nothing, while a capital V is not stripped and then fails as a non-digit.
  const Case cases[] = {
      {"V1.4.0", "\"V1.4.0\" is not a version like 1.4.0"},
      {"1.4", "\"1.4\" is not a version like 1.4.0"},
      {"1.4.0.1", "\"1.4.0.1\" is not a version like 1.4.0"},
      {"1.4.x", "\"1.4.x\" is not a version like 1.4.0"},
      {"1..0", "\"1..0\" is not a version like 1.4.0"},
      {"v1.4-rc1", "\"1.4\" is not a version like 1.4.0"},
      {" v1.4.0.0+meta ", "\"1.4.0.0\" is not a version like 1.4.0"},
      {"", "\"\" is not a version like 1.4.0"},
      {"-1.0.0", "\"\" is not a version like 1.4.0"},
      {"1.0. 0", "\"1.0. 0\" is not a version like 1.4.0"},
      {"1.0.0x", "\"1.0.0x\" is not a version like 1.4.0"},
      {"9223372036854775808.0.0", "\"9223372036854775808.0.0\" is not a version like 1.4.0"},
      {"1.\"2\".3", "\"1.\\\"2\\\".3\" is not a version like 1.4.0"},
  };
  for (const auto& c : cases) {
    auto v = ParseVersion(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.err.message(), c.message) << c.text;
  }
}

TEST(ParseVersion, ComparesFromTheLeftIgnoringSuffixes) {
  auto v = [](const char* text) { return ParseVersion(text).value; };
  EXPECT_LT(v("1.0.0"), v("1.5.0-beta"));
  EXPECT_EQ(v("1.5.0-beta"), v("1.5.0"));
  // Compared as text, 1.9.9 would sort after 1.10.0; compared as numbers, 9 < 10 puts it first.
  EXPECT_LT(v("1.9.9"), v("1.10.0"));
  EXPECT_LT(v("1.2.9"), v("2.0.0"));
  EXPECT_GT(v("2.0.1"), v("2.0.0"));
}

}  // namespace
}  // namespace corb::updater
