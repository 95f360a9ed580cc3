// Sign-in sessions: short-lived access tokens and rotating refresh tokens, both kept only as
// hashes. A refresh token works once; presenting a used one again ends its whole session.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "corb/json.h"
#include "corb/sqlite.h"
#include "http/context.h"

namespace corb::server::sessions {

// How long issued tokens last.
struct Lifetimes {
  int64_t accessSeconds = 15 * 60;
  int64_t refreshDays = 30;
};

struct Tokens {
  std::string access;
  std::string refresh;
  int64_t expiresIn = 0;
  Json json() const;  // {"access_token","refresh_token","token_type","expires_in"}
};

// Opens a session for the user and issues its first tokens.
Tokens start(const Lifetimes& lifetimes, sql::Conn& c, const std::string& userId,
             const std::string& ip, const std::string& userAgent);

// The caller behind an access token; nullopt when unknown, expired, revoked or inactive.
std::optional<AuthUser> authenticate(sql::Db& db, std::string_view accessToken);

enum class RefreshOutcome { Ok, Invalid, Reused };
// Exchanges a refresh token for new tokens, in a write transaction queued on writeMu. Reuse of
// a spent token revokes the session.
RefreshOutcome refresh(sql::Db& db, std::mutex& writeMu, const Lifetimes& lifetimes,
                       std::string_view refreshToken, Tokens& out, std::string& userId,
                       std::string& sessionId);

void revoke(sql::Conn& c, const std::string& sessionId);
// Ends every session of a user except one (empty: all).
void revokeUser(sql::Conn& c, const std::string& userId, const std::string& exceptSession);

// Drops expired tokens, logins waiting for a second factor and device trusts.
void cleanupExpired(sql::Db& db);

}  // namespace corb::server::sessions
