/*
 * Pins the exact output of the text helpers with literal inputs, mainly for quote: which
 * characters it copies, which it escapes, and in which form. Non-ASCII inputs are spelled as UTF-8
 * bytes, so the cases do not depend on the encoding of the source file.
 */
#include "corb/strings.h"

#include <gtest/gtest.h>

namespace corb {
namespace {

TEST(Strings, QuoteEscapesLikeAnErrorMessageShowsValues) {
  EXPECT_EQ(quote("PATCH"), "\"PATCH\"");
  EXPECT_EQ(quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote("x\ny\t"), "\"x\\ny\\t\"");
  EXPECT_EQ(quote(std::string("\x01", 1)), "\"\\x01\"");
  EXPECT_EQ(quote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  // The byte ff can never begin a UTF-8 sequence, so it is escaped as a byte, while the valid c3
  // a9 above is kept.
  EXPECT_EQ(quote("\xff"), "\"\\xff\"");
}

TEST(Strings, QuoteShowsCharactersThatShowNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"PO\xc2\xa0ST", "\"PO\\u00a0ST\""},      // no-break space
      {"\xe2\x80\x8bPOST", "\"\\u200bPOST\""},  // zero-width space
      {"POST\xef\xbb\xbf", "\"POST\\ufeff\""},  // byte-order mark
      {"\xc2\x85", "\"\\u0085\""},              // a C1 control
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},  // private use, beyond U+FFFF
      {"\xe2\x82\xac \xe6\x97\xa5 \xf0\x9f\x98\x80",
       "\"\xe2\x82\xac \xe6\x97\xa5 \xf0\x9f\x98\x80\""},  // shown
  };
  for (auto [in, want] : cases) EXPECT_EQ(quote(in), want) << in;
}

TEST(Strings, QueryEscapeKeepsOrdinaryNames) {
  EXPECT_EQ(queryEscape("invoice_lines"), "invoice_lines");
  EXPECT_EQ(queryEscape("c1-2.3~x"), "c1-2.3~x");
  // Left unescaped, & and = would split the value into a second query parameter.
  EXPECT_EQ(queryEscape("a&since=x"), "a%26since%3Dx");
  EXPECT_EQ(queryEscape("a b/+"), "a%20b%2F%2B");
}

TEST(Strings, TrimAndCase) {
  EXPECT_EQ(trimSpace("  post \n"), "post");
  EXPECT_EQ(toUpperAscii("post"), "POST");
  EXPECT_EQ(toLowerAscii("AbC"), "abc");
  EXPECT_EQ(replaceAll("/a/{parent}/b/{parent}", "{parent}", "9f"), "/a/9f/b/9f");
  // An empty replacement removes the match; only an empty search text is treated specially.
  EXPECT_EQ(replaceAll("/a/{parent}", "{parent}", ""), "/a/");
}

}  // namespace
}  // namespace corb
