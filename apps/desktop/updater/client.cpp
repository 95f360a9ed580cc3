/*
 * Asks the feed whether a newer version is offered and describes the answer. Check refuses bad
 * settings before using the network, fetches a bounded body, has Parse verify it with the key, and
 * only then compares versions. Its callbacks record why a transfer was stopped, since a failed
 * send alone does not tell a refused status from a full buffer.
 */
#include "updater/client.h"

#include <algorithm>

#include "corb/strings.h"
#include "updater/version.h"

namespace corb::updater {

// A 3xx outside this list, such as 304, is refused like any other status that is not 200.
bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Json toJson(const Info& info) {
  Json out = Json::object();
  out["available"] = info.Available;
  out["current"] = info.Current;
  out["latest"] = info.Latest;
  if (!info.Notes.empty()) out["notes"] = info.Notes;
  out["released"] = info.Released.text();
  if (info.Size != 0) out["size"] = info.Size;
  return out;
}

Result<WebAddress> Client::checkURL(std::string_view text) const {
  return updateAddress(text, AllowInsecure);
}

Result<std::optional<Info>> Client::Check(const Context& ctx) const {
  using Outcome = Result<std::optional<Info>>;
  if (FeedURL.empty()) return Outcome(Error("updates are not configured"));
  if (auto address = checkURL(FeedURL); !address.ok()) return Outcome(address.err);
  auto installed = ParseVersion(Current);
  if (!installed.ok()) return Outcome(installed.err.wrap("installed version: "));

  // A client handed in is used as it is; testing.caFile and kFeedTimeout apply only to the one
  // built here.
  std::shared_ptr<http::Client> http = HTTP;
  if (!http) {
    http = std::make_shared<http::Client>(
        http::ClientOptions{.timeout = kFeedTimeout, .caFile = testing.caFile});
  }
  http::Request request{.method = "GET", .url = FeedURL};
  if (ctx.deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *ctx.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return Outcome(Error("could not reach the update server: Get \"" + FeedURL +
                           "\": context deadline exceeded"));
    }
    auto own = http->options().timeout;
    // The shorter limit wins. A client timeout of 0 sets no limit of its own, so the time left is
    // used alone.
    request.timeout = own.count() > 0 ? std::min(left, own) : left;
  }

  // The body is read only from a 200 answer, and only up to one byte past the largest feed.
  long refusedStatus = 0;
  bool answered = false;
  bool capped = false;
  std::string body;
  request.onHeaders = [&](long status, const http::Headers& headers) {
    if (isRedirectStatus(status)) {
      // A redirect without a Location header cannot be followed and drops through to the refusal
      // below.
      for (const auto& [name, value] : headers)
        if (toLowerAscii(name) == "location") return true;  // followed by the client
    }
    if (status != 200) {
      refusedStatus = status;
      return false;
    }
    answered = true;
    return true;
  };
  request.onBody = [&](std::string_view piece) {
    // Cannot go below zero: a call that takes the body past kMaxFeedBytes returns false and ends
    // the transfer.
    size_t room = kMaxFeedBytes + 1 - body.size();
    body.append(piece.substr(0, room));
    if (body.size() <= kMaxFeedBytes) return true;
    // Marks the failed send as our own stop, so the cut body still goes to Parse.
    capped = true;
    return false;
  };

  auto sent = http->send(request);
  if (!sent.ok() && !capped) {
    if (refusedStatus != 0)
      return Outcome(Error("the update server answered " + std::to_string(refusedStatus)));
    if (answered) return Outcome(sent.err);  // the body could not be read
    return Outcome(sent.err.wrap("could not reach the update server: "));
  }
  if (sent.ok() && sent.value.status != 200)
    return Outcome(Error("the update server answered " + std::to_string(sent.value.status)));

  auto parsed = Parse(body, Pub);
  if (!parsed.ok()) return Outcome(parsed.err);
  // Shared, so copies of the Info refer to the same manifest.
  auto manifest = std::make_shared<const Manifest>(std::move(parsed.value));
  if (auto url = checkURL(manifest->url); !url.ok()) return Outcome(url.err);

  Info info{.Available = false,
            .Current = Current,
            .Latest = manifest->version,
            .Notes = manifest->notes,
            .Released = manifest->released,
            .Size = manifest->size,
            .manifest = manifest};
  Version offered = ParseVersion(manifest->version).value;
  // Returns before min_version is read, so an equal or older offer never reports "too old".
  if (offered <= installed.value) return Outcome(std::optional<Info>(std::move(info)));
  if (!manifest->min_version.empty()) {
    auto oldest = ParseVersion(manifest->min_version);
    if (oldest.ok() && installed.value < oldest.value) {
      // The one outcome with both an Info and an error; callers must look at both.
      return Outcome(std::optional<Info>(std::move(info)),
                     Error("this version is too old to update directly; contact your supplier"));
    }
  }
  info.Available = true;
  return Outcome(std::optional<Info>(std::move(info)));
}

}  // namespace corb::updater
