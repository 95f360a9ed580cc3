// One renewal of the sign-in at a time, shared by the engine and the interface.
#include "session.h"

#include "state.h"

namespace corb::sync {
namespace {

// The same texts the interface gives when it renews by itself in a browser.
constexpr const char* kNoRefreshToken = "No refresh token";
constexpr const char* kNoTokens = "The server sent no tokens";

Renewal refused(std::string message) {
  return Renewal{.outcome = RenewalOutcome::Refused, .err = Error(std::move(message))};
}

Renewal unavailable(Error err) {
  return Renewal{.outcome = RenewalOutcome::Unavailable, .err = std::move(err)};
}

// An answer the server may give differently when asked again later.
bool isTransient(long status) {
  return status == 408 || status == 429 || status >= 500;
}

}  // namespace

SessionRenewer::SessionRenewer(std::string apiURL, TokenStore store)
    : apiURL_(std::move(apiURL)),
      store_(std::move(store)),
      http_(std::make_unique<http::Client>(http::ClientOptions{
          .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kHttpTimeout)})) {}

Renewal SessionRenewer::renew(const std::optional<std::string>& staleToken) {
  std::lock_guard lock(mu_);
  if (staleToken) {
    auto current = store_.get("access_token");
    // Renewed while this caller's request was in flight: the new token serves it too.
    if (current.ok() && !current.value.empty() && current.value != *staleToken)
      return Renewal{.outcome = RenewalOutcome::Renewed, .accessToken = current.value};
  }
  return renewLocked();
}

Renewal SessionRenewer::renewLocked() {
  auto refreshToken = store_.get("refresh_token");
  if (!refreshToken.ok()) return unavailable(refreshToken.err);
  if (refreshToken.value.empty()) return refused(kNoRefreshToken);

  std::string body = dumpJson(Json{{"refresh_token", refreshToken.value}});
  http::Request request{.method = "POST",
                        .url = apiURL_ + "/v1/auth/refresh",
                        .headers = {{"Content-Type", "application/json"}},
                        .body = std::move(body)};
  auto answer = http_->send(request);
  if (!answer.ok()) return unavailable(answer.err);
  long status = answer.value.status;
  if (status < 200 || status > 299) {
    std::string message = errorMessage(answer.value.body);
    if (isTransient(status)) return unavailable(Error(message));
    return refused(message);
  }

  auto parsed = parseJson(answer.value.body);
  const Json* data = parsed ? member(*parsed, "data") : nullptr;
  const Json* tokens = data ? member(*data, "tokens") : nullptr;
  std::string access = tokens ? nonEmptyString(*tokens, "access_token") : "";
  std::string refresh = tokens ? nonEmptyString(*tokens, "refresh_token") : "";
  // The old refresh token is spent now; without a new pair the user has to sign in again.
  if (access.empty() || refresh.empty()) return refused(kNoTokens);
  // The access token first, as the interface does: a reader never pairs a new refresh token
  // with an access token that is already gone.
  if (Error e = store_.set("access_token", access))
    return unavailable(e.wrap("storing renewed tokens: "));
  if (Error e = store_.set("refresh_token", refresh))
    return unavailable(e.wrap("storing renewed tokens: "));
  return Renewal{.outcome = RenewalOutcome::Renewed, .accessToken = access};
}

}  // namespace corb::sync
