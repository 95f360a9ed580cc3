// Setup, sign-in with and without a second factor, refresh rotation, permissions, CORS.
#include "auth/totp.h"
#include "corb/base64.h"
#include "corb/timefmt.h"
#include "testing/server_fixture.h"

namespace corb::server::testing {
namespace {

// Adds nothing to ServerTest: it gives these tests their group name and leaves the fixture's
// settings as they are.
class Auth : public ServerTest {};

// Starts from a body that setup accepts and breaks one field at a time, so the message can be put
// down to that field. The good body must still be accepted at the end, which shows that the
// refused attempts did not use up the setup.
TEST_F(Auth, SetupAnswersFieldProblemsUnderTheWizardKeys) {
  auto status = get("/api/v1/setup/status");
  EXPECT_EQ(status.data(), Json({{"needed", true}, {"token_required", false}}));
  Json good = {
      {"company", {{"name", "Acme"}, {"base_currency", "UGX"}, {"fiscal_year_start", "04-01"}}},
      {"owner",
       {{"first_name", "Ada"},
        {"last_name", "L"},
        {"email", "ada@example.com"},
        {"password", "0123456789"}}},
      {"tax", {{"name", "VAT"}, {"rate_bps", 750}}}};
  struct Case {
    std::string path;  // JSON pointer to break
    Json value;
    std::string key;
    std::string message;
  };
  // The path says where to write in the request, the key how the answer names the field:
  // /company/name comes back as the single key "company.name", not as nested objects. Several
  // values sit just past a limit: the password has 9 characters where 10 are needed, and 10001 is
  // one over the 10000 that stands for 100 percent.
  std::vector<Case> cases = {
      {"/company/name", "  ", "company.name", "Enter the company name."},
      {"/company/email", "not-an-email", "company.email", "Enter a valid email address."},
      {"/company/base_currency", "uganda", "company.base_currency", "Choose a currency."},
      {"/company/fiscal_year_start", "13-01", "company.fiscal_year_start",
       "Choose the month your financial year starts."},
      {"/owner/first_name", "", "owner.first_name", "Enter your first name."},
      {"/owner/last_name", "", "owner.last_name", "Enter your last name."},
      {"/owner/email", "a@b", "owner.email", "Enter the email you will sign in with."},
      {"/owner/password", "123456789", "owner.password",
       "Use at least 10 characters. A few ordinary words together is a good password."},
      {"/tax/rate_bps", 10001, "tax.rate_bps", "Enter a rate between 0 and 100."},
  };
  for (const auto& c : cases) {
    // A fresh copy each time, so that one case's broken value does not carry over into the next.
    Json body = good;
    // Indexing by pointer also creates what is not there, which the /company/email case needs
    // because the good body has no such field.
    body[Json::json_pointer(c.path)] = c.value;
    auto r = post("/api/v1/setup", body);
    EXPECT_EQ(r.status, 422) << c.key;
    EXPECT_EQ(r.json["error"]["code"], "VALIDATION_ERROR");
    // value() gives "" for a missing key, so a problem reported under another name fails the
    // comparison instead of throwing, and the body is printed.
    EXPECT_EQ(r.json["error"]["details"].value(c.key, ""), c.message) << r.body;
  }
  auto ok = post("/api/v1/setup", good);
  ASSERT_EQ(ok.status, 201) << ok.body;
  EXPECT_EQ(ok.data()["company"]["fiscal_year_start"], "04-01");
  EXPECT_EQ(ok.data()["tax_rate"]["rate_bps"], 750);
  // Setup can be done once: the same valid body is now a conflict, and the status says that it is
  // no longer needed.
  EXPECT_EQ(post("/api/v1/setup", good).status, 409);
  EXPECT_FALSE(get("/api/v1/setup/status").data()["needed"].get<bool>());

  // The chart has the accounts posting needs.
  for (const char* subtype : {"accounts_receivable", "accounts_payable", "sales", "tax_payable",
                              "tax_recoverable", "bank", "cash"}) {
    EXPECT_FALSE(accountId(subtype).empty()) << subtype;
  }
}

class AuthWithToken : public ServerTest {
  // With a setup token in the settings, the status reports token_required and setup asks for the
  // token.
  void adjust(Settings& s) override { s.setupToken = "let-me-in"; }
};

TEST_F(AuthWithToken, SetupNeedsTheToken) {
  EXPECT_TRUE(get("/api/v1/setup/status").data()["token_required"].get<bool>());
  Json body = {
      {"company", {{"name", "Acme"}, {"base_currency", "KES"}, {"fiscal_year_start", "01-01"}}},
      {"owner",
       {{"first_name", "A"}, {"last_name", "B"}, {"email", "a@b.co"}, {"password", "0123456789"}}}};
  // A missing token and a wrong one get the same 403, and neither spends the setup: the same body
  // with the right token then succeeds.
  EXPECT_EQ(post("/api/v1/setup", body).status, 403);
  body["token"] = "wrong";
  EXPECT_EQ(post("/api/v1/setup", body).status, 403);
  body["token"] = "let-me-in";
  EXPECT_EQ(post("/api/v1/setup", body).status, 201);
}

// Follows one session from sign-in through a refresh to its end. The order matters: the new access
// token has to be seen working before the spent refresh token is presented, or its later 401 would
// prove nothing.
TEST_F(Auth, RefreshRotatesAndARefusedReuseEndsTheSession) {
  setupCompany();
  auto bad =
      post("/api/v1/auth/login", {{"email", "owner@example.com"}, {"password", "nope nope"}});
  EXPECT_EQ(bad.status, 401);
  EXPECT_EQ(bad.message(), "Invalid email or password");
  // The capitals and the spaces around the address must make no difference to the sign-in.
  auto r = post("/api/v1/auth/login",
                {{"email", " OWNER@example.com "}, {"password", "correct horse battery"}});
  ASSERT_EQ(r.status, 200) << r.body;
  std::string access = r.data()["tokens"]["access_token"];
  std::string refresh = r.data()["tokens"]["refresh_token"];
  EXPECT_EQ(r.data()["user"]["role"], "OWNER");
  EXPECT_EQ(r.data()["tokens"]["expires_in"], 900);

  auto me = get("/api/v1/auth/me", access);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.data()["email"], "owner@example.com");
  auto perms = get("/api/v1/auth/permissions", access);
  EXPECT_TRUE(perms.data()["is_super"].get<bool>());

  auto rotated = post("/api/v1/auth/refresh", {{"refresh_token", refresh}});
  ASSERT_EQ(rotated.status, 200) << rotated.body;
  std::string access2 = rotated.data()["tokens"]["access_token"];
  std::string refresh2 = rotated.data()["tokens"]["refresh_token"];
  EXPECT_NE(refresh2, refresh);
  EXPECT_EQ(get("/api/v1/auth/me", access2).status, 200);

  // The spent token again: refused, and the whole session ends for every holder.
  EXPECT_EQ(post("/api/v1/auth/refresh", {{"refresh_token", refresh}}).status, 401);
  // The tokens from the refresh stop working too, although refresh2 itself had not been used yet.
  EXPECT_EQ(get("/api/v1/auth/me", access2).status, 401);
  EXPECT_EQ(post("/api/v1/auth/refresh", {{"refresh_token", refresh2}}).status, 401);
  EXPECT_EQ(post("/api/v1/auth/refresh", {{"refresh_token", "rt_made-up-token"}}).status, 401);

  // Signing out ends the session at once.
  std::string token = login("owner@example.com", "correct horse battery");
  EXPECT_EQ(post("/api/v1/auth/logout", Json::object(), token).status, 200);
  EXPECT_EQ(get("/api/v1/auth/me", token).status, 401);
}

// Turns the second factor on, signs in with a code and then with a backup code, and turns it off
// again. Each step uses what the one before left behind: the secret, the backup codes, a spent
// code, a trusted device.
TEST_F(Auth, TwoFactorSignInWithCodesBackupCodesAndTrust) {
  std::string token = setupCompany();
  auto setup = post("/api/v1/auth/totp/setup", Json::object(), token);
  ASSERT_EQ(setup.status, 200) << setup.body;
  std::string secret = setup.data()["secret"];
  // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
  // that the text begins with the prefix.
  EXPECT_EQ(setup.data()["qr_code"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
  // The test works out codes from the secret by itself, as an authenticator app would.
  auto key = *totp::base32Decode(secret);
  auto wrong = post("/api/v1/auth/totp/enable", {{"secret", secret}, {"code", "000000"}}, token);
  // 000000 can by chance be the right code for the moment, so the refusal is checked only when it
  // is not.
  if (totp::code(key, totp::stepAt(nowUnix())) != "000000") {
    EXPECT_EQ(wrong.status, 422);
  }
  auto enabled =
      post("/api/v1/auth/totp/enable",
           {{"secret", secret}, {"code", totp::code(key, totp::stepAt(nowUnix()))}}, token);
  ASSERT_EQ(enabled.status, 200) << enabled.body;
  auto codes = enabled.data()["backup_codes"];
  ASSERT_EQ(codes.size(), 10u);
  EXPECT_EQ(codes[0].get<std::string>().size(), 8u);

  Json creds = {{"email", "owner@example.com"}, {"password", "correct horse battery"}};
  // The right password alone now gives no tokens, just a pending token that has to be sent back
  // with the second factor.
  auto first = post("/api/v1/auth/login", creds);
  ASSERT_EQ(first.status, 200);
  EXPECT_TRUE(first.data()["totp_required"].get<bool>());
  EXPECT_FALSE(first.data().contains("tokens"));
  std::string pending = first.data()["pending_token"];
  // A code of five digits is refused, but the pending token outlives the mistake: the next request
  // uses it again.
  EXPECT_EQ(
      post("/api/v1/auth/totp/verify", {{"pending_token", pending}, {"code", "12345"}}).status,
      401);
  // The code of the next step (the one used to turn it on is spent).
  std::string next = totp::code(key, totp::stepAt(nowUnix()) + 1);
  // The code belongs to the step after the current one, so this also relies on the server
  // accepting a code one step ahead of its clock.
  auto verified = post("/api/v1/auth/totp/verify",
                       {{"pending_token", pending}, {"code", next}, {"trust_device", false}});
  ASSERT_EQ(verified.status, 200) << verified.body;
  EXPECT_TRUE(verified.data()["tokens"].contains("access_token"));
  // Sending the same pending token and code again must not open a second session.
  EXPECT_EQ(post("/api/v1/auth/totp/verify", {{"pending_token", pending}, {"code", next}}).status,
            401);

  // A backup code works once.
  std::string pending2 = post("/api/v1/auth/login", creds).data()["pending_token"];
  std::string code = codes[3];
  // This time the device is trusted, unlike in the sign-in above, which is why the next one asks
  // for no second factor.
  auto byBackup = post("/api/v1/auth/totp/backup-codes/verify",
                       {{"pending_token", pending2}, {"code", code}, {"trust_device", true}});
  ASSERT_EQ(byBackup.status, 200) << byBackup.body;
  // The default covers an answer without the field, which is what a direct sign-in gives.
  std::string pending3 = post("/api/v1/auth/login", creds).data().value("pending_token", "");
  // Trusted device: the next sign-in from here needs no second factor.
  EXPECT_TRUE(pending3.empty());
  auto status = get("/api/v1/auth/totp/status", token);
  // Ten codes were handed out and one was used, which leaves 9.
  EXPECT_EQ(status.data(), Json({{"enabled", true}, {"backup_codes_remaining", 9}}));

  // Turning the second factor off takes the account's password as well as a valid session. A wrong
  // password is answered as a field problem, 422, and not as a failed sign-in.
  EXPECT_EQ(post("/api/v1/auth/totp/disable", {{"password", "wrong"}}, token).status, 422);
  EXPECT_EQ(
      post("/api/v1/auth/totp/disable", {{"password", "correct horse battery"}}, token).status,
      200);
  EXPECT_FALSE(post("/api/v1/auth/login", creds).data().contains("totp_required"));
}

TEST_F(Auth, RepeatedFailuresFromOneAddressAreRefused) {
  setupCompany();
  // 100 is far above the five attempts made here, so refuseAfter alone decides the answers: with
  // 4, the first three failures get 401 and the fourth is already refused with 429.
  app->loginGuard().slowAfter = 100;
  app->loginGuard().refuseAfter = 4;
  Json creds = {{"email", "owner@example.com"}, {"password", "wrong password"}};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(post("/api/v1/auth/login", creds).status, 401);
  auto locked = post("/api/v1/auth/login", creds);
  EXPECT_EQ(locked.status, 429);
  EXPECT_FALSE(locked.header("Retry-After").empty());
  // Even the right password waits out the lock.
  creds["password"] = "correct horse battery";
  EXPECT_EQ(post("/api/v1/auth/login", creds).status, 429);
}

// Runs requests by three roles against one invoice and compares the status of each answer.
TEST_F(Auth, EveryRoleGetsOnlyWhatItsPermissionsAllow) {
  std::string owner = setupCompany();
  std::string clerk = userWithRole("CLERK");
  std::string viewer = userWithRole("VIEWER");
  std::string accountant = userWithRole("ACCOUNTANT");
  std::string customer = create(owner, "contacts", {{"name", "Buyer"}, {"kind", "customer"}});
  Json invoice = {{"contact_id", customer},
                  {"txn_date", "2025-01-10"},
                  {"currency", "UGX"},
                  {"items",
                   {{{"description", "Thing"},
                     {"quantity", 1},
                     {"unit_price", {{"amount", 1000}, {"currency", "UGX"}}}}}}};
  // The clerk may create an invoice, which shows that the clerk's later 403s come from the action
  // and not from the account.
  auto draft = post("/api/v1/invoices", invoice, clerk);
  ASSERT_EQ(draft.status, 201) << draft.body;
  std::string id = draft.data()["id"];
  struct Case {
    std::string who;
    std::string method;
    std::string path;
    int status;
  };
  std::map<std::string, std::string> tokens = {
      {"clerk", clerk}, {"viewer", viewer}, {"accountant", accountant}};
  // The order matters, as the cases share one invoice: the accountant has to post it before it can
  // be voided. The clerk's attempt at each step comes just before the accountant's, so the invoice
  // was ready for it and the refusal is down to the role.
  std::vector<Case> cases = {
      {"viewer", "POST", "/api/v1/invoices", 403},
      {"viewer", "GET", "/api/v1/invoices", 200},
      {"clerk", "POST", "/api/v1/invoices/" + id + "/post", 403},
      {"clerk", "GET", "/api/v1/reports/trial-balance", 403},
      {"viewer", "GET", "/api/v1/reports/trial-balance", 403},
      {"accountant", "GET", "/api/v1/reports/trial-balance", 200},
      {"accountant", "POST", "/api/v1/invoices/" + id + "/post", 200},
      {"clerk", "POST", "/api/v1/invoices/" + id + "/void", 403},
      {"accountant", "POST", "/api/v1/invoices/" + id + "/void", 200},
  };
  for (const auto& c : cases) {
    // A GET sends no body, creating sends the whole invoice, and posting or voiding sends an empty
    // object.
    auto r =
        call(c.method, c.path,
             c.method == "GET" ? Json() : (c.path == "/api/v1/invoices" ? invoice : Json::object()),
             {}, tokens[c.who]);
    EXPECT_EQ(r.status, c.status) << c.who << " " << c.method << " " << c.path << ": " << r.body;
    if (c.status == 403) {
      EXPECT_EQ(r.message().rfind("You do not have permission to ", 0), 0u);
    }
  }
  // Push refuses per change, not the whole batch.
  auto results = push(viewer, {{{"op", "create"},
                                {"model", "contacts"},
                                {"id", "c-1"},
                                {"version", 0},
                                {"data", {{"name", "X"}, {"kind", "customer"}}}}});
  EXPECT_EQ(results[0]["code"], "FORBIDDEN");
  // Without a token, or with an unknown one, the answer is 401: the server does not know who is
  // asking. The 403s above are for users it does know.
  EXPECT_EQ(get("/api/v1/auth/me").status, 401);
  EXPECT_EQ(get("/api/v1/auth/me", "at_not-a-real-token").status, 401);
}

TEST_F(Auth, CorsAnswersKnownOriginsAndRefusesOthers) {
  // A browser sends this preflight without credentials before the real request, so it has to be
  // answered without a token.
  auto pre = call("OPTIONS", "/api/v1/invoices", nullptr,
                  {{"Origin", "corbellane://app"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), "corbellane://app");
  EXPECT_EQ(pre.header("Access-Control-Allow-Headers"),
            "Authorization, Content-Type, Idempotency-Key, X-Command-Id");
  auto dev = call("GET", "/api/v1/health", nullptr, {{"Origin", "http://localhost:5173"}});
  EXPECT_EQ(dev.status, 200);
  EXPECT_EQ(dev.header("Access-Control-Allow-Origin"), "http://localhost:5173");
  // An unknown origin is refused even on the health address, which answers others without a token.
  // With no allow header, a browser would also keep the answer from the calling page.
  auto evil = call("GET", "/api/v1/health", nullptr, {{"Origin", "https://evil.example"}});
  EXPECT_EQ(evil.status, 403);
  EXPECT_TRUE(evil.header("Access-Control-Allow-Origin").empty());
}

}  // namespace
}  // namespace corb::server::testing
