// Renewal of the sign-in with the stored refresh token. The engine (when the server refuses an
// expired access token) and the interface (through the host) both renew through one
// SessionRenewer, one renewal at a time, so that a refresh token is never presented twice: the
// server ends the whole session when a spent refresh token comes back.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "corb/error.h"
#include "corb/http_client.h"
#include "engine.h"

namespace corb::sync {

// Where the two tokens live (the credential store in the program).
struct TokenStore {
  // The stored text, "" when absent.
  std::function<Result<std::string>(const std::string& key)> get;
  std::function<Error(const std::string& key, const std::string& value)> set;
};

class SessionRenewer {
 public:
  // apiURL as the engine gets it (its path ends in "/api"); the refresh goes to
  // apiURL + "/v1/auth/refresh".
  SessionRenewer(std::string apiURL, TokenStore store);

  // Renews the tokens and stores both. With staleToken given, a stored access token that differs
  // from it was already renewed by someone else and is answered without asking the server.
  Renewal renew(const std::optional<std::string>& staleToken = std::nullopt);

 private:
  Renewal renewLocked();

  const std::string apiURL_;
  const TokenStore store_;
  std::unique_ptr<http::Client> http_;
  std::mutex mu_;  // one renewal at a time; held across the request on purpose
};

}  // namespace corb::sync
