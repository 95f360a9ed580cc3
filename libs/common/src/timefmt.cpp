/*
 * Converts between Unix seconds and calendar text. Output goes through the C library, in UTC or in
 * the process's time zone. Parsing is done by hand: parseRfc3339 checks each fixed position, takes
 * the day number from daysFromCivil and subtracts the zone offset, so the time zone setting has no
 * influence on it. Malformed or impossible dates give an empty result.
 */
#include "corb/timefmt.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace corb {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before.
  y -= m <= 2;
  // Division rounds toward zero, so negative years are shifted to round down: -1 gives era -1 and
  // year 399 within it.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01 the era is 4 and the day in it 135080;
  // 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Reads exactly n digits, with no sign or spaces allowed, and leaves out untouched on failure.
// Text that is too short fails before it is read.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool isLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

int64_t nowUnix() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

int64_t nowUnixMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string utcText(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string localText(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  std::string out = buf;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is taken off first, or both hours and minutes would print a minus. An offset of
  // -12600 seconds becomes -03:30.
  if (off < 0) off = -off;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return out + zone;
}

std::string localLogStamp(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

std::optional<int64_t> parseRfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The size check comes before the direct indexing. Twenty is the shortest valid form: 19
  // characters of date and time and a Z.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it is used as an index into the table of month lengths.
  if (mo < 1 || mo > 12 || d < 1) return std::nullopt;
  int maxDay = mdays[mo - 1] + (mo == 2 && isLeap(y) ? 1 : 0);
  if (d > maxDay || h > 23 || mi > 59 || se > 59) return std::nullopt;
  size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    // The digits of a fraction are checked and then dropped, so 09:30:00.9 gives the same second
    // as 09:30:00. A dot without digits is refused.
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  // The fraction may have used up the text, and a time without a zone is not accepted.
  if (pos >= s.size()) return std::nullopt;
  int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    // The length is tested before the colon is read, as the text may end after the hours.
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text invalid.
  if (pos != s.size()) return std::nullopt;
  int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  // The offset says how far local time is ahead of UTC, so it is subtracted: 11:30 at +02:00 is
  // 09:30 UTC.
  return days * 86400 + h * 3600 + mi * 60 + se - offset;
}

}  // namespace corb
