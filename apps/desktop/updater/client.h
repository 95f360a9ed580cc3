// Update checks and installer downloads against one feed address and signing key.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corb/error.h"
#include "corb/http_client.h"
#include "corb/json.h"
#include "updater/address.h"
#include "updater/feed.h"

namespace corb::updater {

// A download that receives no byte for this long is abandoned.
inline constexpr std::chrono::seconds kStallLimit{60};
// Limit of the feed exchange when the client brings no HTTP client of its own.
inline constexpr std::chrono::seconds kFeedTimeout{30};

// What an operation runs under: the host's context carries no deadline; an update check adds
// one of 30 seconds.
struct Context {
  std::optional<std::chrono::steady_clock::time_point> deadline;

  static Context withTimeout(std::chrono::milliseconds limit) {
    return {std::chrono::steady_clock::now() + limit};
  }
};

// The outcome of a check. `manifest` is kept for the download and never shown.
struct Info {
  bool Available = false;
  std::string Current;
  std::string Latest;
  std::string Notes;
  Timestamp Released;
  int64_t Size = 0;
  std::shared_ptr<const Manifest> manifest;
};

// {"available","current","latest","notes" (when non-empty),"released","size" (when non-zero)}
Json toJson(const Info& info);

// Settings a test needs that the host never touches.
struct TestSettings {
  std::string caFile;  // extra certificate authority trusted by the feed and download requests
  std::chrono::seconds stallLimit = kStallLimit;
  int64_t maxInstallerBytes = kMaxInstallerBytes;
};

struct Client {
  std::string FeedURL;
  std::string Pub;                     // 32-byte Ed25519 public key
  std::string Current;                 // installed version
  std::shared_ptr<http::Client> HTTP;  // feed requests only; a 30-second client when absent
  bool AllowInsecure = false;          // accept "http" addresses besides "https"
  TestSettings testing;

  // The address when it has a host and an accepted scheme.
  Result<WebAddress> checkURL(std::string_view text) const;

  // Fetches and verifies the feed and compares versions. An Info comes with an error only when
  // an update exists that the installed version is too old to take directly.
  Result<std::optional<Info>> Check(const Context& ctx) const;

  // Refusal of a redirect to `next` after `requestsSoFar` requests of one chain.
  Error redirectPolicy(std::string_view next, int requestsSoFar) const;

  // Downloads and verifies the installer of an available update into `folder`; answers its path.
  Result<std::string> Download(const Context& ctx, const Info* info,
                               const std::string& folder) const;
};

// Name the installer of `manifest` is saved under: the last segment of the address's decoded
// path, or "corbellane-setup-<version>.exe" when that is empty, ".", "..", "/", or holds "\" or
// ":".
std::string installerFileName(const std::string& decodedPath, const std::string& version);

// The answer statuses a redirect is followed for.
bool isRedirectStatus(long status);

// The folder installers are downloaded into: "corbellane-update" in the temporary folder.
std::string defaultDownloadFolder();

}  // namespace corb::updater
