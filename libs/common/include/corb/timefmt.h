// Time texts: RFC 3339 in UTC ("2024-05-01T09:30:00Z") for records, RFC 3339 in the local zone
// with its offset for status times, and parsing of RFC 3339 with or without fractional seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corb {

int64_t nowUnix();  // whole seconds since the epoch, rounded down
int64_t nowUnixMillis();

std::string utcText(int64_t unixSeconds);    // "2024-05-01T09:30:00Z"
std::string localText(int64_t unixSeconds);  // "2024-05-01T11:30:00+02:00", or "...Z" in UTC
// "2026/12/15 03:20:59" in the local zone: the prefix of the fatal start-up line.
std::string localLogStamp(int64_t unixSeconds);

// Seconds since the epoch of an RFC 3339 timestamp ("2024-05-01T09:30:00.123456Z",
// "2024-05-01T11:30:00+02:00"); nullopt when the text is not of that form.
std::optional<int64_t> parseRfc3339(std::string_view text);

}  // namespace corb
