// Web addresses read the way the update code needs them: scheme, host and decoded path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corb/error.h"

namespace corb::updater {

struct WebAddress {
  std::string scheme;  // lower case; empty when the text has none
  std::string host;    // host and optional port as written, without user information
  std::string path;    // percent-decoded
};

// Parses an absolute or relative address (RFC 3986 shapes); nullopt when the text is not one:
// control characters, a bad percent escape, a bad port, characters a host may not hold.
std::optional<WebAddress> parseWebAddress(std::string_view text);

// An address the feed and the installer may be fetched from: a web address with a host, and
// https unless allowInsecure (tests) lets plain http through too.
Result<WebAddress> updateAddress(std::string_view text, bool allowInsecure);

}  // namespace corb::updater
