/*
 * Checks parsing and printing of times around one instant, 1714555800, written in several zones.
 * The local-time test changes the process's TZ variable and puts it back, so it must not run
 * beside other threads that use the environment or local time.
 */
#include "corb/timefmt.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corb {
namespace {

TEST(TimeTexts, ParsesRfc3339WithAndWithoutFraction) {
  // An empty optional stands for text that must be refused, such as 29 February in a common year,
  // a missing zone or a dot without digits.
  struct Case {
    const char* text;
    std::optional<int64_t> unix;
  };
  for (const Case& c : std::vector<Case>{
           {"2024-05-01T09:30:00Z", 1714555800},
           {"2024-05-01T09:30:00.123456Z", 1714555800},
           {"2024-05-01T11:30:00+02:00", 1714555800},
           {"2024-05-01T04:30:00-05:00", 1714555800},
           {"1970-01-01T00:00:00Z", 0},
           {"2024-02-29T00:00:00Z", 1709164800},
           {"2023-02-29T00:00:00Z", std::nullopt},
           {"2024-05-01 09:30:00Z", std::nullopt},
           {"2024-05-01T09:30:00", std::nullopt},
           {"2024-05-01T09:30:00.Z", std::nullopt},
           {"2024-05-01", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(parseRfc3339(c.text), c.unix) << c.text;
  }
}

TEST(TimeTexts, UtcText) {
  EXPECT_EQ(utcText(1714555800), "2024-05-01T09:30:00Z");
}

TEST(TimeTexts, LocalTextCarriesTheOffset) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Paris", 1);
  // localtime_r need not look at TZ again by itself, so each change is followed by tzset.
  tzset();
  EXPECT_EQ(localText(1714555800), "2024-05-01T11:30:00+02:00");
  setenv("TZ", "UTC", 1);
  tzset();
  // A zero offset is printed as Z, not +00:00.
  EXPECT_EQ(localText(1714555800), "2024-05-01T09:30:00Z");
  EXPECT_EQ(localLogStamp(1714555800), "2024/05/01 09:30:00");
  // An unset variable is removed again, since an empty TZ is not the same as none.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace corb
