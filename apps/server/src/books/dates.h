// Calendar dates as "YYYY-MM-DD" texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corb::server::dates {

// Days since 1970-01-01 of a valid "YYYY-MM-DD" (a longer date-time text is cut to its date).
std::optional<int64_t> parse(std::string_view text);
std::string format(int64_t days);
std::string today();  // in UTC
int64_t todayDays();
std::string addDays(const std::string& date, int64_t n);
// The first day of the financial year that holds `date`, for a year starting on "MM-DD".
std::string fiscalYearStart(const std::string& date, const std::string& monthDay);

}  // namespace corb::server::dates
