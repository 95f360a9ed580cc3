/*
 * Converts between "YYYY-MM-DD" texts and whole day counts since 1970-01-01, so that date
 * arithmetic becomes integer addition. Text enters through parse and leaves through format.
 * addDays and fiscalYearStart hand their input back unchanged when parse refuses it, so a caller
 * that must report a bad date has to check it first.
 */
#include "books/dates.h"

#include <chrono>

#include "corb/timefmt.h"

namespace corb::server::dates {

using namespace std::chrono;

std::optional<int64_t> parse(std::string_view text) {
  if (text.size() < 10) return std::nullopt;
  auto digits = [&](size_t pos, size_t n, int& out) {
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = v * 10 + (text[i] - '0');
    }
    out = v;
    return true;
  };
  int y, m, d;
  if (!digits(0, 4, y) || text[4] != '-' || !digits(5, 2, m) || text[7] != '-' ||
      !digits(8, 2, d)) {
    return std::nullopt;
  }
  if (text.size() > 10 && text[10] != 'T' && text[10] != ' ') return std::nullopt;
  year_month_day ymd{year{y}, month{unsigned(m)}, day{unsigned(d)}};
  // ok() refuses days such as 2023-02-30, and the year limits keep four-digit years, so accepted
  // dates sort correctly as texts.
  if (!ymd.ok() || y < 1900 || y > 2999) return std::nullopt;
  return sys_days(ymd).time_since_epoch().count();
}

std::string format(int64_t days) {
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()));
  return buf;
}

int64_t todayDays() {
  return nowUnix() / 86400;
}
std::string today() {
  return format(todayDays());
}

std::string addDays(const std::string& date, int64_t n) {
  auto d = parse(date);
  return d ? format(*d + n) : date;
}

std::string fiscalYearStart(const std::string& date, const std::string& monthDay) {
  auto d = parse(date);
  if (!d) return date;
  year_month_day ymd{sys_days{std::chrono::days{*d}}};
  unsigned m = 1, dd = 1;
  if (monthDay.size() == 5 && monthDay[2] == '-') {
    m = unsigned((monthDay[0] - '0') * 10 + (monthDay[1] - '0'));
    dd = unsigned((monthDay[3] - '0') * 10 + (monthDay[4] - '0'));
    // Days above 28 fall back to 1 January, so the chosen day exists in every year.
    if (m < 1 || m > 12 || dd < 1 || dd > 28) m = 1, dd = 1;
  }
  year_month_day start{ymd.year(), month{m}, day{dd}};
  // With "04-01", 2024-02-15 lies before 2024-04-01, so its year began on 2023-04-01.
  if (sys_days(start) > sys_days(ymd))
    start = year_month_day{ymd.year() - years{1}, month{m}, day{dd}};
  return format(sys_days(start).time_since_epoch().count());
}

}  // namespace corb::server::dates
