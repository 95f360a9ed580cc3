/*
 * Issues, checks, renews and ends sign-in sessions kept in the database. A session row owns
 * short-lived access tokens and longer-lived refresh tokens; start creates the row and its first
 * pair, authenticate resolves an access token to a user, and refresh trades a refresh token for a
 * new pair. The tables hold only SHA-256 hashes of the tokens, so the plain values exist just in
 * the Tokens handed back and cannot be read out again. Ending a session goes through revoke,
 * whether for one session, a whole user or a reused token.
 */
#include "auth/sessions.h"

#include <stdexcept>

#include "auth/crypto.h"
#include "corb/ids.h"
#include "corb/timefmt.h"
#include "db/check.h"

namespace corb::server::sessions {
namespace {

// Adds a pair to an existing session without touching earlier ones, so an older access token keeps
// working until it expires or the session is revoked. Both expiry times count from the same
// instant; a refreshDays of 30 adds 2592000 seconds.
void issue(const Lifetimes& lifetimes, sql::Conn& c, const std::string& sessionId, Tokens& t) {
  int64_t now = nowUnix();
  t.access = crypto::randomToken("at_");
  t.refresh = crypto::randomToken("rt_");
  t.expiresIn = lifetimes.accessSeconds;
  check(c.exec("INSERT INTO access_tokens(hash, session_id, expires_at) VALUES(?,?,?)",
               {sql::Blob{crypto::sha256(t.access)}, sessionId, now + t.expiresIn}));
  std::string refreshHash = crypto::sha256(t.refresh);
  check(c.exec("INSERT INTO refresh_tokens(hash, session_id, expires_at) VALUES(?,?,?)",
               {sql::Blob{refreshHash}, sessionId, now + lifetimes.refreshDays * 86400}));
}

}  // namespace

Json Tokens::json() const {
  return {{"access_token", access},
          {"refresh_token", refresh},
          {"token_type", "Bearer"},
          {"expires_in", expiresIn}};
}

Tokens start(const Lifetimes& lifetimes, sql::Conn& c, const std::string& userId,
             const std::string& ip, const std::string& userAgent) {
  std::string sessionId = ids::New();
  int64_t now = nowUnix();
  // The user agent is client text of any length, so at most 300 bytes of it are stored.
  check(
      c.exec("INSERT INTO sessions(id, user_id, created_at, last_seen_at, ip, user_agent) "
             "VALUES(?,?,?,?,?,?)",
             {sessionId, userId, now, now, ip, userAgent.substr(0, 300)}));
  Tokens t;
  issue(lifetimes, c, sessionId, t);
  return t;
}

std::optional<AuthUser> authenticate(sql::Db& db, std::string_view accessToken) {
  // Tokens made by issue are 46 characters long ("at_" plus 43), so lengths far from that are
  // refused without hashing or a query.
  if (accessToken.size() < 10 || accessToken.size() > 200) return std::nullopt;
  std::optional<AuthUser> out;
  std::string grantsText;
  // The joins read the user, role and session state on each call, so a revoked session, a
  // deactivated user or a changed role counts from the next request. A token whose expiry equals
  // the current second is already refused.
  check(
      db.query("SELECT u.id, s.id, u.email, r.name, r.grants FROM access_tokens a "
               "JOIN sessions s ON s.id = a.session_id JOIN users u ON u.id = s.user_id "
               "JOIN roles r ON r.id = u.role_id "
               "WHERE a.hash = ? AND a.expires_at > ? AND s.revoked_at IS NULL AND u.active = 1",
               {sql::Blob{crypto::sha256(accessToken)}, nowUnix()}, [&](const sql::Row& r) {
                 AuthUser u;
                 u.userId = r.text(0);
                 u.sessionId = r.text(1);
                 u.email = r.text(2);
                 u.roleName = r.text(3);
                 grantsText = r.text(4);
                 out = std::move(u);
               }));
  if (out) {
    auto g = parseJson(grantsText);
    // Grants that do not parse as JSON leave the user signed in but without permissions.
    out->grants = expandGrants(g ? *g : Json::array());
  }
  return out;
}

// Each refresh token works once: the first use marks it and issues a new pair, and a second use
// ends the session. The userId and sessionId outputs are filled as soon as a row matches, even if
// the token turns out expired or reused, so callers must go by the outcome.
RefreshOutcome refresh(sql::Db& db, std::mutex& writeMu, const Lifetimes& lifetimes,
                       std::string_view refreshToken, Tokens& out, std::string& userId,
                       std::string& sessionId) {
  if (refreshToken.size() < 10 || refreshToken.size() > 200) return RefreshOutcome::Invalid;
  RefreshOutcome outcome = RefreshOutcome::Invalid;
  std::string hash = crypto::sha256(refreshToken);
  // Reading used_at and setting it must not interleave with another refresh, or two requests with
  // one token could both find it unused. The lock is taken before the transaction starts for that
  // reason.
  std::lock_guard lock(writeMu);
  Error err = db.transaction([&](sql::Conn& c) -> Error {
    bool found = false;
    bool used = false;
    int64_t expires = 0;
    check(c.query(
        "SELECT t.session_id, t.used_at IS NOT NULL, t.expires_at, s.user_id FROM refresh_tokens t "
        "JOIN sessions s ON s.id = t.session_id JOIN users u ON u.id = s.user_id "
        "WHERE t.hash = ? AND s.revoked_at IS NULL AND u.active = 1",
        {sql::Blob{hash}}, [&](const sql::Row& r) {
          found = true;
          sessionId = r.text(0);
          used = r.i64(1) != 0;
          expires = r.i64(2);
          userId = r.text(3);
        }));
    // Expiry is tested before reuse, so a spent token that has also expired is merely Invalid and
    // does not end the session.
    if (!found || expires <= nowUnix()) return {};
    if (used) {
      // A spent token came back: someone holds a copy. End the session for both holders.
      revoke(c, sessionId);
      outcome = RefreshOutcome::Reused;
      return {};
    }
    // The row is marked and kept, since a deleted one could not be told from an unknown token when
    // it comes back.
    check(c.exec("UPDATE refresh_tokens SET used_at = ? WHERE hash = ?",
                 {nowUnix(), sql::Blob{hash}}));
    check(c.exec("UPDATE sessions SET last_seen_at = ? WHERE id = ?", {nowUnix(), sessionId}));
    issue(lifetimes, c, sessionId, out);
    outcome = RefreshOutcome::Ok;
    return {};
  });
  check(err);
  return outcome;
}

void revoke(sql::Conn& c, const std::string& sessionId) {
  // The revoked_at condition keeps the time of the first revocation when a session is revoked
  // again.
  check(c.exec("UPDATE sessions SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL",
               {nowUnix(), sessionId}));
  // Refresh tokens stay in their table; refresh ignores them because it requires a session that is
  // not revoked.
  check(c.exec("DELETE FROM access_tokens WHERE session_id = ?", {sessionId}));
}

void revokeUser(sql::Conn& c, const std::string& userId, const std::string& exceptSession) {
  // The ids are collected first so that revoke writes only after the query over the same table has
  // finished. The session named by exceptSession stays signed in.
  std::vector<std::string> ids;
  check(c.query("SELECT id FROM sessions WHERE user_id = ? AND revoked_at IS NULL AND id <> ?",
                {userId, exceptSession}, [&](const sql::Row& r) { ids.push_back(r.text(0)); }));
  for (const auto& id : ids) revoke(c, id);
}

void cleanupExpired(sql::Db& db) {
  int64_t now = nowUnix();
  // The comparison mirrors the one in authenticate, which requires expires_at to be later than
  // now, so no token still accepted at that moment is deleted.
  check(db.exec("DELETE FROM access_tokens WHERE expires_at <= ?", {now}));
  check(db.exec("DELETE FROM refresh_tokens WHERE expires_at <= ?", {now}));
  check(db.exec("DELETE FROM pending_logins WHERE expires_at <= ?", {now}));
  check(db.exec("DELETE FROM trusted_devices WHERE expires_at <= ?", {now}));
  // Attempt answers are needed while a client may still retry; a week is ample.
  check(db.exec("DELETE FROM idempotency WHERE created_at <= ?", {now - 7 * 86400}));
}

}  // namespace corb::server::sessions
