// Small pure rules: tax rounding, one-time codes, origins, dates, settings.
#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/totp.h"
#include "books/dates.h"
#include "books/money.h"
#include "config.h"
#include "http/router.h"

namespace corb::server {
namespace {

// Checks small functions by feeding them literal inputs and comparing exact results, with no
// server or database started. The tables loop over cases and add the input to the failure text, so
// a broken row can be told from its neighbours. The tests share no objects; only the settings test
// touches process-wide state, the CORB_ACCESS_SECONDS variable, which it sets or clears before
// each load and clears again at the end.
TEST(Settings, AccessTokenLifetimeComesFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    int seconds;
    std::string error;
  };
  const std::vector<Case> cases = {
      {nullptr, 900, ""},
      {"60", 60, ""},
      {"86400", 86400, ""},
      {"0", 0, "CORB_ACCESS_SECONDS must be a number from 1 to 86400"},
      {"90000", 0, "CORB_ACCESS_SECONDS must be a number from 1 to 86400"},
      {"15m", 0, "CORB_ACCESS_SECONDS must be a number from 1 to 86400"},
  };
  // An argv of char* cannot point at string literals, so the arguments are writable arrays.
  char prog[] = "corbellane-server", flag[] = "--data-dir", dir[] = "/tmp/unused";
  char* argv[] = {prog, flag, dir};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value) {
      ::setenv("CORB_ACCESS_SECONDS", c.value, 1);
    } else {
      ::unsetenv("CORB_ACCESS_SECONDS");
    }
    auto settings = loadSettings(3, argv);
    if (c.error.empty()) {
      ASSERT_FALSE(settings.err) << settings.err.message();
      EXPECT_EQ(settings.value.accessTokenSeconds, c.seconds);
    } else {
      // For rejected input only the message is compared; the 0 in those rows is a filler.
      EXPECT_EQ(settings.err.message(), c.error);
    }
  }
  ::unsetenv("CORB_ACCESS_SECONDS");
}

// Basis points divide by 10000: 25 at 1800 is 4.5 and becomes 5, -25 gives -4.5 and becomes -5,
// while 1001 gives 180.18 and drops to 180. The last row takes the largest integer a double holds
// exactly, 2^53 - 1, through without loss.
TEST(Money, TaxRoundsHalfAwayFromZeroPerLine) {
  struct Case {
    int64_t amount, bps, tax;
  };
  for (const Case& c : std::vector<Case>{{1001, 1800, 180},
                                         {25, 1800, 5},
                                         {-25, 1800, -5},
                                         {10001, 1800, 1800},
                                         {0, 1800, 0},
                                         {5000, 0, 0},
                                         {9007199254740991, 1, 900719925474}}) {
    EXPECT_EQ(money::taxOn(c.amount, c.bps), c.tax) << c.amount << " at " << c.bps;
  }
  // Twice 2^53 - 1 would still fit in int64_t, so the limit tested here is tighter than the type's
  // own.
  EXPECT_FALSE(money::times(9007199254740991, 2).has_value());
}

TEST(Money, ReadsOnlyWholeMinorUnitsWithACode) {
  EXPECT_TRUE(money::read(Json{{"amount", 150000}, {"currency", "UGX"}}));
  EXPECT_FALSE(money::read(Json{{"amount", 1.5}, {"currency", "USD"}}));
  EXPECT_FALSE(money::read(Json{{"amount", "12"}, {"currency", "USD"}}));
  EXPECT_FALSE(money::read(Json{{"amount", 1}, {"currency", "usd"}}));
  EXPECT_FALSE(money::read(Json("12.50")));
  // The same integer reads differently by currency: USD has two minor digits, UGX none. A minus
  // sign goes before the code.
  EXPECT_EQ(money::format(123450, "USD"), "USD 1,234.50");
  EXPECT_EQ(money::format(150000, "UGX"), "UGX 150,000");
  EXPECT_EQ(money::format(-5, "USD"), "-USD 0.05");
}

TEST(Totp, MatchesTheRfcVectorsAndWorksOnce) {
  // RFC 6238 appendix B (SHA-1): T=59 gives 94287082; six digits are its last six.
  std::string key = "12345678901234567890";
  EXPECT_EQ(totp::code(key, totp::stepAt(59)), "287082");
  EXPECT_EQ(totp::code(key, totp::stepAt(1111111109)), "081804");
  // A match returns the time step it belongs to. Passing that step back as the last one used makes
  // the same code fail at the same moment.
  auto step = totp::verify(key, "081804", 1111111109, 0);
  ASSERT_TRUE(step);
  EXPECT_FALSE(totp::verify(key, "081804", 1111111109, *step));  // used already
  EXPECT_FALSE(totp::verify(key, "12345", 1111111109, 0));
  auto decoded = totp::base32Decode(totp::base32Encode(key));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, key);
  EXPECT_FALSE(totp::base32Decode("not base32!"));
}

TEST(Cors, AllowsTheDesktopPageAndLocalDevelopmentOnly) {
  for (const char* ok :
       {"corbellane://app", "http://localhost", "http://localhost:5173", "http://127.0.0.1:8080"}) {
    EXPECT_TRUE(originAllowed(ok)) << ok;
  }
  // Near misses: a longer host that starts with an allowed one, the wrong scheme, an empty port
  // and a port with a letter.
  for (const char* bad : {"http://localhost.evil.com", "https://localhost:5173",
                          "http://127.0.0.1:", "http://127.0.0.1:80a", "corbellane://app.evil",
                          "null", "http://example.com"}) {
    EXPECT_FALSE(originAllowed(bad)) << bad;
  }
}

TEST(Dates, ParsesAndFindsTheFinancialYear) {
  EXPECT_FALSE(dates::parse("2024-02-30"));
  EXPECT_TRUE(dates::parse("2024-02-29"));
  EXPECT_EQ(dates::addDays("2024-02-28", 2), "2024-03-01");
  // The day before the year's start still belongs to the year that began in 2024.
  EXPECT_EQ(dates::fiscalYearStart("2025-03-31", "04-01"), "2024-04-01");
  EXPECT_EQ(dates::fiscalYearStart("2025-04-01", "04-01"), "2025-04-01");
  EXPECT_EQ(dates::fiscalYearStart("2025-06-15", "01-01"), "2025-01-01");
}

}  // namespace
}  // namespace corb::server
