// The signed update feed: "CORBELLANE-UPDATE-1." + base64url(manifest JSON) + "." +
// base64url(Ed25519 signature over the manifest bytes), both fields without padding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corb/error.h"

namespace corb::updater {

inline constexpr std::string_view kFeedPrefix = "CORBELLANE-UPDATE-1.";
inline constexpr size_t kMaxFeedBytes = 65536;
inline constexpr size_t kPublicKeyBytes = 32;
inline constexpr size_t kSignatureBytes = 64;
// Largest installer a manifest may announce: 1 GiB.
inline constexpr int64_t kMaxInstallerBytes = int64_t{1} << 30;

// An RFC 3339 time as the feed gave it: the instant plus the offset it was written with, so it
// is written back the same way. The default value is the zero time, 0001-01-01T00:00:00Z.
struct Timestamp {
  int64_t unixSeconds = -62135596800;  // 0001-01-01T00:00:00Z
  int32_t nanos = 0;
  int32_t offsetSeconds = 0;

  static std::optional<Timestamp> parse(std::string_view text);
  // RFC 3339 with only the fraction digits needed, "Z" for a zero offset.
  std::string text() const;
  bool operator==(const Timestamp&) const = default;
};

// The JSON document inside the feed.
struct Manifest {
  std::string version;
  std::string url;
  std::string sha256;
  int64_t size = 0;
  std::string notes;
  Timestamp released;
  std::string min_version;
};

// The 32-byte signing key from its 44-character standard base64 form (white space around it is
// ignored). Fails with "this build has no update key, so updates cannot be checked".
Result<std::string> PublicKey(std::string_view text);

// Reads a manifest's JSON: keys matched without regard to letter case, unknown keys ignored,
// a value of the wrong type fails. The error text says what was wrong (for tools); the feed
// reader reports every failure as not a feed.
Result<Manifest> readManifest(std::string_view json);

// Checks the feed's form and signature, then reads the manifest and its version.
Result<Manifest> Parse(std::string_view text, std::string_view key);

}  // namespace corb::updater
