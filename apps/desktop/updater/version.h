// Release versions: three non-negative integers, major.minor.patch, compared from the left.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

#include "corb/error.h"

namespace corb::updater {

struct Version {
  int64_t major = 0;
  int64_t minor = 0;
  int64_t patch = 0;

  auto operator<=>(const Version&) const = default;
};

// Reads "1.4.0", " v1.4.0 ", "1.4.0-beta.2" or "1.4.0+build7" (a pre-release or build suffix
// takes no part in comparisons). Fails with "%q is not a version like 1.4.0".
Result<Version> ParseVersion(std::string_view text);

}  // namespace corb::updater
