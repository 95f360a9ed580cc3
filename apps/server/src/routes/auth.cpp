// Sign-in, token refresh, sign-out, the session queries and two-factor sign-in.
#include <chrono>
#include <thread>

#include "auth/crypto.h"
#include "auth/passwords.h"
#include "auth/qr.h"
#include "auth/sessions.h"
#include "auth/totp.h"
#include "auth/users.h"
#include "corb/strings.h"
#include "corb/timefmt.h"
#include "db/check.h"
#include "routes/register.h"

namespace corb::server {
namespace {

// How long a correct password waits for its second factor: 300 seconds.
constexpr int64_t kPendingSeconds = 5 * 60;
// How long a trusted device may skip the second factor: 30 days, or 2,592,000 seconds, counted
// from the sign-in that asked for it.
constexpr int64_t kTrustSeconds = 30 * 86400;
// Counted per pending sign-in, in addition to what the login guard counts per address.
constexpr int kPendingAttempts = 5;
constexpr int kBackupCodes = 10;

void security(const AuthParts& p, const std::string& type, const std::string& ip,
              const std::string& userId, const std::string& detail) {
  p.hooks.security(SecurityEvent{type, ip, userId, detail});
}

// Tells the client the wait twice: exact seconds in the Retry-After header and minutes rounded up
// in the text. 61 seconds give (61 + 59) / 60 = 2 minutes and 60 give 1, so the text does not
// promise an earlier time than the header.
[[noreturn]] void tooManyAttempts(Ctx& ctx, int64_t retryAfter) {
  ctx.reply.headers.emplace_back("Retry-After", std::to_string(retryAfter));
  int64_t minutes = (retryAfter + 59) / 60;
  throw ApiError(429, "TOO_MANY_ATTEMPTS",
                 "Too many failed sign-in attempts. Try again in " + std::to_string(minutes) +
                     (minutes == 1 ? " minute." : " minutes."));
}

// Records a failed attempt from the caller's address, waits as the guard says, and refuses.
[[noreturn]] void failedAttempt(Ctx& ctx, const AuthParts& p, const std::string& userId, int status,
                                const std::string& code, const std::string& message) {
  // Comes first because the verdict decides the rest: the event type, the audit severity and
  // whether the caller gets the given status or a 429.
  auto verdict = p.loginGuard.failed(ctx.ip());
  security(p, verdict.refused ? "login_locked" : "login_failed", ctx.ip(), userId, message);
  ctx.audit(verdict.refused ? "login.locked" : "login.failed",
            verdict.refused ? "Sign-in locked for " + ctx.ip() + " after repeated failures"
                            : "Failed sign-in from " + ctx.ip(),
            verdict.refused ? "critical" : "warn", "users", userId);
  // The wait falls after the logging, so the failure is on record even while the caller is still
  // held back.
  if (verdict.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(verdict.delayMs));
  if (verdict.refused) tooManyAttempts(ctx, verdict.retryAfterSeconds);
  throw ApiError(status, code, message);
}

// A device is the combination of user, address and User-Agent. If one of them changes, say on
// another network or after a browser update, the hash no longer matches and the second factor is
// asked for again. Used for both saving and looking up, so a change here makes the stored devices
// unknown.
std::string deviceFingerprint(const std::string& userId, Ctx& ctx) {
  return crypto::sha256(userId + "\n" + ctx.ip() + "\n" + ctx.header("User-Agent"));
}

// Opens a session and answers {tokens, user}.
void signIn(Ctx& ctx, const AuthParts& p, const std::string& userId, const std::string& how) {
  Json data;
  // The session is started and the user read on the same connection within one write, and the
  // answer is kept in data until that has finished.
  ctx.write([&](sql::Conn& c) {
    auto tokens = sessions::start(p.lifetimes, c, userId, ctx.ip(), ctx.header("User-Agent"));
    auto user = users::byId(c, userId, users::View::Self);
    data = {{"tokens", tokens.json()}, {"user", user ? *user : Json::object()}};
  });
  p.loginGuard.succeeded(ctx.ip());
  // The sign-in routes are open, so no access token has named the user. Only the id is filled in;
  // sessionId and grants keep their defaults.
  AuthUser who;
  who.userId = userId;
  ctx.user = who;
  ctx.audit("login", "Signed in" + how + " from " + ctx.ip(), "info", "users", userId);
  security(p, "login_succeeded", ctx.ip(), userId, ctx.header("User-Agent"));
  ctx.ok(std::move(data));
}

struct Account {
  std::string id;
  std::string hash;
  bool active = false;
  bool totp = false;
};

// Empty result for an unknown address. The address is normalised as elsewhere, so differences in
// case or stray spaces do not hide an account.
std::optional<Account> accountByEmail(sql::Db& db, const std::string& email) {
  std::optional<Account> out;
  check(db.query("SELECT id, password_hash, active, totp_enabled FROM users WHERE email = ?",
                 {users::normaliseEmail(email)}, [&](const sql::Row& r) {
                   out = Account{r.text(0), r.text(1), r.i64(2) != 0, r.i64(3) != 0};
                 }));
  return out;
}

void login(Ctx& ctx, const AuthParts& p) {
  // The guard is asked before the body is read, so a locked-out address costs no password check.
  auto verdict = p.loginGuard.check(ctx.ip());
  if (verdict.refused) tooManyAttempts(ctx, verdict.retryAfterSeconds);
  const Json& body = ctx.body();
  std::string email = text(body, "email");
  std::string password = text(body, "password");
  // Limits the input before it reaches the database and the password hash; 320 and 1024 characters
  // still pass.
  if (email.size() > 320 || password.size() > 1024)
    badRequest("The e-mail or password is too long.");
  auto account = email.empty() ? std::nullopt : accountByEmail(ctx.db, email);
  bool good = false;
  if (account) {
    good = passwords::verify(account->hash, password);
  } else {
    // An unknown or empty address goes through a password check too and then gets the same 401 and
    // message as a wrong password, so the answer does not say which of the two was wrong.
    passwords::verifyDummy(password);
  }
  if (!good) {
    failedAttempt(ctx, p, account ? account->id : "", 401, "INVALID_CREDENTIALS",
                  "Invalid email or password");
  }
  // Checked after the password, so somebody who does not know it gets the usual 401 and does not
  // learn that the account is switched off.
  if (!account->active)
    forbidden("This account is switched off. Ask the owner to turn it back on.");

  if (account->totp) {
    bool trusted = false;
    // An expired row does not count, so a device past its 30 days is treated like a new one.
    check(ctx.db.query(
        "SELECT 1 FROM trusted_devices WHERE user_id = ? AND fingerprint = ? AND expires_at > ?",
        {account->id, sql::Blob{deviceFingerprint(account->id, ctx)}, nowUnix()},
        [&](const sql::Row&) { trusted = true; }));
    if (!trusted) {
      std::string pending = crypto::randomToken("pt_");
      // The client gets the token and the database its hash, which is enough to find the row again
      // when the code arrives. No session exists yet.
      check(ctx.db.exec(
          "INSERT INTO pending_logins(hash, user_id, expires_at) VALUES(?,?,?)",
          {sql::Blob{crypto::sha256(pending)}, account->id, nowUnix() + kPendingSeconds}));
      p.loginGuard.succeeded(ctx.ip());
      ctx.ok({{"totp_required", true}, {"pending_token", pending}, {"method", "app"}});
      return;
    }
  }
  signIn(ctx, p, account->id, "");
}

// The user waiting for a second factor; counts the attempt against the pending sign-in.
std::string pendingUser(Ctx& ctx, const std::string& pendingToken) {
  std::string userId;
  int attempts = 0;
  check(
      ctx.db.query("SELECT user_id, attempts FROM pending_logins WHERE hash = ? AND expires_at > ?",
                   {sql::Blob{crypto::sha256(pendingToken)}, nowUnix()}, [&](const sql::Row& r) {
                     userId = r.text(0);
                     attempts = static_cast<int>(r.i64(1));
                   }));
  // Unknown, expired and used-up tokens get the same answer, and all of them mean starting again
  // with the password.
  if (userId.empty() || attempts >= kPendingAttempts) {
    unauthorized("This sign-in has expired. Sign in again.");
  }
  return userId;
}

[[noreturn]] void wrongCode(Ctx& ctx, const AuthParts& p, const std::string& pendingToken,
                            const std::string& userId) {
  // Must come before failedAttempt, which throws; after it the update would not run and the limit
  // of five would not take hold.
  check(ctx.db.exec("UPDATE pending_logins SET attempts = attempts + 1 WHERE hash = ?",
                    {sql::Blob{crypto::sha256(pendingToken)}}));
  failedAttempt(ctx, p, userId, 401, "INVALID_CODE", "That code was not accepted.");
}

void finishTwoFactor(Ctx& ctx, const AuthParts& p, const std::string& pendingToken,
                     const std::string& userId, bool trust, const std::string& how) {
  // Removing the row makes the pending token good for one sign-in. The trusted device is saved
  // before signIn, which sends the answer.
  check(ctx.db.exec("DELETE FROM pending_logins WHERE hash = ?",
                    {sql::Blob{crypto::sha256(pendingToken)}}));
  if (trust) {
    check(ctx.db.exec(
        "INSERT OR REPLACE INTO trusted_devices(user_id, fingerprint, expires_at) VALUES(?,?,?)",
        {userId, sql::Blob{deviceFingerprint(userId, ctx)}, nowUnix() + kTrustSeconds}));
  }
  signIn(ctx, p, userId, how);
}

// The column name is put into the SQL text as it is, so it must be a fixed name from the code and
// not request data; the callers pass totp_secret or totp_pending. The stored key is sealed with
// the server key.
std::optional<std::string> totpKey(Ctx& ctx, const AuthParts& p, const std::string& userId,
                                   const char* column) {
  std::optional<std::string> sealed;
  check(ctx.db.query(std::string("SELECT ") + column + " FROM users WHERE id = ?", {userId},
                     [&](const sql::Row& r) { sealed = r.blob(0); }));
  if (!sealed) return std::nullopt;
  return crypto::open(p.serverKey, *sealed);
}

void verifyTotp(Ctx& ctx, const AuthParts& p) {
  auto verdict = p.loginGuard.check(ctx.ip());
  if (verdict.refused) tooManyAttempts(ctx, verdict.retryAfterSeconds);
  const Json& body = ctx.body();
  std::string pending = text(body, "pending_token");
  std::string userId = pendingUser(ctx, pending);
  auto key = totpKey(ctx, p, userId, "totp_secret");
  int64_t lastStep =
      check(ctx.db.queryInt("SELECT totp_last_step FROM users WHERE id = ?", {userId}));
  // A missing key ends like a wrong code. lastStep is the time step of the last accepted code,
  // which lets verify turn down one that has been used before.
  auto step = key ? totp::verify(*key, text(body, "code"), nowUnix(), lastStep) : std::nullopt;
  if (!step) wrongCode(ctx, p, pending, userId);
  // Saved before the session is opened, so the next attempt already sees this step as used.
  check(ctx.db.exec("UPDATE users SET totp_last_step = ? WHERE id = ?", {*step, userId}));
  finishTwoFactor(ctx, p, pending, userId, flag(body, "trust_device", false),
                  " with an authenticator code");
}

// Lets users type a code with spaces, hyphens or small letters: "abcd-ef 23" becomes "ABCDEF23".
// Subtracting 32 turns an ASCII small letter into its capital; other characters stay as they are.
std::string normaliseBackupCode(const std::string& code) {
  std::string out;
  for (char ch : code) {
    if (ch == ' ' || ch == '-') continue;
    out.push_back((ch >= 'a' && ch <= 'z') ? char(ch - 32) : ch);
  }
  return out;
}

// The user id is part of the input, so the same code hashes differently for two users. The hash is
// keyed with the server key; with another key the stored codes would no longer match.
std::string backupHash(const AuthParts& p, const std::string& userId, const std::string& code) {
  return crypto::hmacSha256(p.serverKey, userId + ":" + normaliseBackupCode(code));
}

void verifyBackupCode(Ctx& ctx, const AuthParts& p) {
  auto verdict = p.loginGuard.check(ctx.ip());
  if (verdict.refused) tooManyAttempts(ctx, verdict.retryAfterSeconds);
  const Json& body = ctx.body();
  std::string pending = text(body, "pending_token");
  std::string userId = pendingUser(ctx, pending);
  // One UPDATE both checks the code and spends it. If two requests bring the same code, the second
  // finds used_at set and changes no row, so a code works once.
  auto used = ctx.db.execChanges(
      "UPDATE backup_codes SET used_at = ? WHERE user_id = ? AND hash = ? AND used_at IS NULL",
      {nowUnix(), userId, sql::Blob{backupHash(p, userId, text(body, "code"))}});
  check(used.err);
  if (used.value != 1) wrongCode(ctx, p, pending, userId);
  finishTwoFactor(ctx, p, pending, userId, flag(body, "trust_device", false),
                  " with a backup code");
}

void refresh(Ctx& ctx, const AuthParts& p) {
  const Json& body = ctx.body();
  sessions::Tokens tokens;
  std::string userId, sessionId;
  auto outcome = sessions::refresh(ctx.db, ctx.writeMu, p.lifetimes, text(body, "refresh_token"),
                                   tokens, userId, sessionId);
  // A token that was already exchanged has come back. The caller is not signed in, so ctx.user is
  // filled from the user id that refresh returned before the event is logged.
  if (outcome == sessions::RefreshOutcome::Reused) {
    AuthUser who;
    who.userId = userId;
    ctx.user = who;
    security(p, "refresh_reuse", ctx.ip(), userId, sessionId);
    ctx.audit("session.token_reuse",
              "A spent refresh token was presented again; the session was ended", "critical",
              "users", userId);
    unauthorized("This sign-in was ended for safety. Sign in again.");
  }
  if (outcome != sessions::RefreshOutcome::Ok)
    unauthorized("Your session has ended. Sign in again.");
  Json user;
  check(ctx.db.withConn([&](sql::Conn& c) {
    auto u = users::byId(c, userId, users::View::Self);
    user = u ? *u : Json::object();
    return Error{};
  }));
  ctx.ok({{"tokens", tokens.json()}, {"user", user}});
}

// Open to callers without a valid access token, since a session must still be able to end after
// that token has expired. The answer is the same whether or not a session was found, so the client
// can repeat the call.
void logout(Ctx& ctx) {
  std::string sessionId = ctx.user ? ctx.user->sessionId : "";
  if (sessionId.empty()) {
    // Without a valid access token the refresh token may still name the session to end.
    std::string rt = text(ctx.body(), "refresh_token");
    if (!rt.empty()) {
      auto s = ctx.db.queryText("SELECT session_id FROM refresh_tokens WHERE hash = ?",
                                {sql::Blob{crypto::sha256(rt)}});
      sessionId = check(std::move(s));
    }
  }
  if (!sessionId.empty()) {
    ctx.write([&](sql::Conn& c) { sessions::revoke(c, sessionId); });
    if (ctx.user) ctx.audit("logout", "Signed out", "info", "users", ctx.user->userId);
  }
  ctx.ok({{"signed_out", true}});
}

void me(Ctx& ctx) {
  Json user;
  check(ctx.db.withConn([&](sql::Conn& c) {
    auto u = users::byId(c, ctx.me().userId, users::View::Self);
    if (u) user = *u;
    return Error{};
  }));
  // user is still null if the account has gone since the token was issued; that reads as signed
  // out, not as an empty profile.
  if (user.is_null()) unauthorized();
  ctx.ok(user);
}

void myPermissions(Ctx& ctx) {
  const auto& g = ctx.me().grants;
  ctx.ok({{"permissions", expandedList(g)}, {"is_super", g.super}});
}

// ---- two-factor management -------------------------------------------------------------

int64_t remainingCodes(sql::Db& db, const std::string& userId) {
  return check(db.queryInt(
      "SELECT count(*) FROM backup_codes WHERE user_id = ? AND used_at IS NULL", {userId}));
}

bool totpEnabled(sql::Db& db, const std::string& userId) {
  return check(db.queryInt("SELECT totp_enabled FROM users WHERE id = ?", {userId})) != 0;
}

// Replaces the whole set: codes from an earlier set stop working, used or not. The plain codes
// exist only in the returned list, because the table keeps their hashes, so they cannot be shown
// again later.
Json newBackupCodes(const AuthParts& p, sql::Conn& c, const std::string& userId) {
  // 32 characters, without I, O, 0 and 1, which are easily mixed up. As 256 is a multiple of 32, b
  // % 32 picks each one equally often: byte 33 gives index 1, the letter B.
  static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  check(c.exec("DELETE FROM backup_codes WHERE user_id = ?", {userId}));
  Json codes = Json::array();
  for (int i = 0; i < kBackupCodes; ++i) {
    std::string bytes = crypto::randomBytes(8);
    std::string code;
    for (unsigned char b : bytes) code.push_back(kAlphabet[b % 32]);
    check(c.exec("INSERT OR IGNORE INTO backup_codes(user_id, hash) VALUES(?,?)",
                 {userId, sql::Blob{backupHash(p, userId, code)}}));
    codes.push_back(code);
  }
  return codes;
}

void totpStatus(Ctx& ctx) {
  const std::string& id = ctx.me().userId;
  ctx.ok({{"enabled", totpEnabled(ctx.db, id)},
          {"backup_codes_remaining", remainingCodes(ctx.db, id)}});
}

void totpSetup(Ctx& ctx, const AuthParts& p) {
  const auto& me = ctx.me();
  // Refused while two-factor is on, so a running setup cannot be replaced without switching it off
  // first.
  if (totpEnabled(ctx.db, me.userId)) conflict("TOTP_ENABLED", "Two-factor sign-in is already on.");
  std::string key = crypto::randomBytes(20);
  std::string secret = totp::base32Encode(key);
  // The new key waits in totp_pending and has no effect on signing in until totpEnable has seen a
  // code made with it. Calling setup again overwrites it, and the earlier QR code is then of no
  // use.
  check(ctx.db.exec("UPDATE users SET totp_pending = ? WHERE id = ?",
                    {sql::Blob{crypto::seal(p.serverKey, key)}, me.userId}));
  std::string uri = totp::provisioningUri(secret, me.email, "Corbellane");
  ctx.ok({{"secret", secret}, {"qr_code", qrPngDataUrl(uri)}, {"otpauth_url", uri}});
}

void totpEnable(Ctx& ctx, const AuthParts& p) {
  const auto& me = ctx.me();
  const Json& body = ctx.body();
  auto pending = totpKey(ctx, p, me.userId, "totp_pending");
  auto given = totp::base32Decode(text(body, "secret"));
  // The secret sent back must be the one from the latest setup, which catches a client that still
  // shows an older QR code.
  if (!pending || !given || !crypto::equal(*pending, *given)) {
    unprocessable("TOTP_SETUP_MISSING", "Start the two-factor setup again.");
  }
  // Starts from step 0, as no code of this key has been accepted yet.
  auto step = totp::verify(*pending, text(body, "code"), nowUnix(), 0);
  if (!step) unprocessable("INVALID_CODE", "That code was not accepted.");
  Json codes;
  ctx.write([&](sql::Conn& c) {
    // SQL reads the old values for the whole statement, so totp_secret receives the pending key
    // although the same UPDATE clears it. The step just accepted is stored, so the code typed here
    // counts as used at the first sign-in.
    check(c.exec(
        "UPDATE users SET totp_enabled = 1, totp_secret = totp_pending, totp_pending = NULL, "
        "totp_last_step = ?, updated_at = ? WHERE id = ?",
        {*step, utcText(nowUnix()), me.userId}));
    codes = newBackupCodes(p, c, me.userId);
  });
  ctx.audit("totp.enabled", "Two-factor sign-in turned on", "info", "users", me.userId);
  ctx.ok({{"backup_codes", codes}});
}

void totpDisable(Ctx& ctx, const AuthParts& p) {
  const auto& me = ctx.me();
  std::string hash =
      check(ctx.db.queryText("SELECT password_hash FROM users WHERE id = ?", {me.userId}));
  // 422, not 401: a wrong password here must not look like an expired sign-in.
  if (!passwords::verify(hash, text(ctx.body(), "password"))) {
    unprocessable("WRONG_PASSWORD", "The password is not right.");
  }
  // Backup codes and trusted devices go together with the key; a later setup then starts without
  // codes or devices left from this one.
  ctx.write([&](sql::Conn& c) {
    check(
        c.exec("UPDATE users SET totp_enabled = 0, totp_secret = NULL, totp_pending = NULL, "
               "updated_at = ? WHERE id = ?",
               {utcText(nowUnix()), me.userId}));
    check(c.exec("DELETE FROM backup_codes WHERE user_id = ?", {me.userId}));
    check(c.exec("DELETE FROM trusted_devices WHERE user_id = ?", {me.userId}));
  });
  ctx.audit("totp.disabled", "Two-factor sign-in turned off", "critical", "users", me.userId);
  security(p, "totp_disabled", ctx.ip(), me.userId, "");
  ctx.ok({{"enabled", false}});
}

void totpRegenerate(Ctx& ctx, const AuthParts& p) {
  const auto& me = ctx.me();
  if (!totpEnabled(ctx.db, me.userId)) conflict("TOTP_DISABLED", "Two-factor sign-in is off.");
  Json codes;
  ctx.write([&](sql::Conn& c) { codes = newBackupCodes(p, c, me.userId); });
  ctx.audit("totp.codes", "New backup codes made", "warn", "users", me.userId);
  ctx.ok({{"backup_codes", codes}});
}

}  // namespace

void registerAuthRoutes(Router& r, const AuthParts& parts) {
  auto with = [parts](void (*handler)(Ctx&, const AuthParts&)) {
    return [parts, handler](Ctx& ctx) { handler(ctx, parts); };
  };
  // Both sets of options turn replayable off; among the answers on these routes are tokens, the
  // two-factor secret and backup codes. They differ in whether an access token is required.
  RouteOptions open{.auth = false, .replayable = false};
  RouteOptions secret{.auth = true, .replayable = false};
  r.add("POST", "/api/v1/auth/login", with(login), open);
  r.add("POST", "/api/v1/auth/refresh", with(refresh), open);
  r.add("POST", "/api/v1/auth/logout", logout, open);
  r.add("POST", "/api/v1/auth/totp/verify", with(verifyTotp), open);
  r.add("POST", "/api/v1/auth/totp/backup-codes/verify", with(verifyBackupCode), open);
  r.add("GET", "/api/v1/auth/me", me);
  r.add("GET", "/api/v1/auth/permissions", myPermissions);
  r.add("GET", "/api/v1/auth/totp/status", totpStatus);
  r.add("POST", "/api/v1/auth/totp/setup", with(totpSetup), secret);
  r.add("POST", "/api/v1/auth/totp/enable", with(totpEnable), secret);
  r.add("POST", "/api/v1/auth/totp/disable", with(totpDisable), secret);
  r.add("POST", "/api/v1/auth/totp/backup-codes", with(totpRegenerate), secret);
  r.add("GET", "/api/v1/permissions", [](Ctx& ctx) { ctx.ok(permissionCatalogue()); });
}

}  // namespace corb::server
