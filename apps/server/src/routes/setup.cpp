// First-run setup: the company, its owner, the standard chart and the optional tax rate.
#include "auth/crypto.h"
#include "auth/users.h"
#include "books/chart.h"
#include "books/money.h"
#include "corb/ids.h"
#include "corb/strings.h"
#include "db/check.h"
#include "db/store.h"
#include "routes/register.h"

namespace corb::server {
namespace {

// Setup counts as needed until a first user exists; a company record alone does not end it. The
// answer says whether a token is asked for, never what it is.
Json setupStatus(Ctx& ctx, const std::string& setupToken) {
  bool needed = false;
  check(ctx.db.withConn([&](sql::Conn& c) {
    needed = !users::anyUser(c);
    return Error{};
  }));
  return {{"needed", needed}, {"token_required", !setupToken.empty()}};
}

// Works in three stages: check the token, collect all input errors, then create everything in one
// write. Nothing is stored before the write, apart from an audit entry when the token is refused.
void setup(Ctx& ctx, const std::string& setupToken) {
  const Json& body = ctx.body();
  // An empty configured token turns this check off, and setup is then open until the first user
  // exists.
  if (!setupToken.empty()) {
    std::string token = text(body, "token");
    // Hashing both sides gives the comparison two digests of equal length, whatever length of
    // token was sent.
    if (token.empty() || !crypto::equal(crypto::sha256(token), crypto::sha256(setupToken))) {
      ctx.audit("setup.refused", "First-run setup refused: wrong setup token", "warn");
      forbidden(token.empty() ? "This server needs its setup token (SETUP_TOKEN)."
                              : "The setup token is not right.");
    }
  }
  // A missing or wrongly typed section becomes an empty object, so the caller gets the ordinary
  // field errors for it and not a type failure.
  Json company = body.value("company", Json::object());
  Json owner = body.value("owner", Json::object());
  const Json* tax = member(body, "tax");
  if (!company.is_object()) company = Json::object();
  if (!owner.is_object()) owner = Json::object();

  FieldErrors errs;
  std::string name = trimSpace(text(company, "name"));
  if (name.empty()) errs.add("company.name", "Enter the company name.");
  if (name.size() > 200) errs.add("company.name", "Use at most 200 characters.");
  std::string email = trimSpace(text(company, "email"));
  if (!email.empty() && !looksLikeEmail(email))
    errs.add("company.email", "Enter a valid email address.");
  // Trimmed and upper-cased before the check, so " eur " is accepted and stored as "EUR".
  std::string currency = toUpperAscii(trimSpace(text(company, "base_currency")));
  if (!money::isCurrency(currency)) errs.add("company.base_currency", "Choose a currency.");
  std::string fy = text(company, "fiscal_year_start");
  // Accepts the first day of a month as MM-01. "04-01" passes; "13-01" has valid digits but fails
  // the month range, and "04-15" fails on the day. Both digits are tested before std::stoi runs,
  // so it cannot throw on letters.
  bool fyOk = fy.size() == 5 && fy[2] == '-' && fy.substr(3) == "01" && fy[0] >= '0' &&
              fy[0] <= '1' && fy[1] >= '0' && fy[1] <= '9' && std::stoi(fy.substr(0, 2)) >= 1 &&
              std::stoi(fy.substr(0, 2)) <= 12;
  if (!fyOk) errs.add("company.fiscal_year_start", "Choose the month your financial year starts.");
  // These fields are optional: absent or null passes, and only a wrong type or too long a text is
  // an error.
  for (const char* key : {"legal_name", "tax_id", "address", "phone"}) {
    const Json* m = member(company, key);
    if (m && !m->is_null() && !m->is_string())
      errs.add(std::string("company.") + key, "Enter text.");
    if (m && m->is_string() && m->get<std::string>().size() > 500) {
      errs.add(std::string("company.") + key, "Use at most 500 characters.");
    }
  }
  std::string first = trimSpace(text(owner, "first_name"));
  std::string last = trimSpace(text(owner, "last_name"));
  std::string ownerEmail = trimSpace(text(owner, "email"));
  std::string password = text(owner, "password");
  if (first.empty()) errs.add("owner.first_name", "Enter your first name.");
  if (last.empty()) errs.add("owner.last_name", "Enter your last name.");
  if (!looksLikeEmail(ownerEmail))
    errs.add("owner.email", "Enter the email you will sign in with.");
  // Counts UTF-8 characters by skipping continuation bytes, which have the form 10xxxxxx. An "é"
  // is two bytes but counts once, so ten of them meet the minimum of 10.
  size_t codePoints = 0;
  for (unsigned char ch : password)
    if ((ch & 0xC0) != 0x80) ++codePoints;
  if (codePoints < 10) {
    errs.add("owner.password",
             "Use at least 10 characters. A few ordinary words together is a good password.");
  } else if (password.size() > 1024) {
    errs.add("owner.password", "Use at most 1024 characters.");
  }
  std::string taxName;
  int64_t rateBps = 0;
  // Tax is optional. Without an object here no rate is created and the answer carries a null
  // tax_rate.
  bool withTax = tax && tax->is_object();
  if (withTax) {
    taxName = trimSpace(text(*tax, "name"));
    if (taxName.empty()) taxName = "VAT";
    auto bps = optInt(*tax, "rate_bps");
    // The unit is a hundredth of a percent, so 1750 means 17.5 percent and 10000 is the full 100.
    if (!bps || *bps < 0 || *bps > 10000) {
      errs.add("tax.rate_bps", "Enter a rate between 0 and 100.");
    } else {
      rateBps = *bps;
    }
  }
  // All field errors are reported together, and the values used below have passed their checks
  // from here on.
  errs.throwIfAny();

  Json result;
  ctx.write([&](sql::Conn& c) {
    // Checked inside the write so two set-ups racing cannot both succeed.
    if (users::anyUser(c)) conflict("ALREADY_SET_UP", "This server is already set up.");
    // Must run before the OWNER lookup further down, whose result is dereferenced without a test.
    users::ensureBuiltInRoles(c);
    Json co = {{"id", ids::New()},
               {"name", name},
               {"legal_name", trimSpace(text(company, "legal_name"))},
               {"tax_id", trimSpace(text(company, "tax_id"))},
               {"address", text(company, "address")},
               {"phone", trimSpace(text(company, "phone"))},
               {"email", email},
               {"base_currency", currency},
               {"fiscal_year_start", fy},
               {"locked_through", nullptr}};
    store::put(c, "companies", co);
    // The chart comes before the tax rate because the rate stores the ids of two of its accounts.
    auto accounts = books::createStandardChart(c);
    Json rate;
    if (withTax) {
      std::string payable, recoverable;
      // Finds the accounts by subtype, not by name or number, so the chart must keep one of each
      // for the rate to link to. Sales tax goes to the payable account and purchase tax to the
      // recoverable one.
      for (const auto& a : accounts) {
        if (a["subtype"] == "tax_payable") payable = a["id"];
        if (a["subtype"] == "tax_recoverable") recoverable = a["id"];
      }
      rate = {{"id", ids::New()},
              {"name", taxName},
              {"rate_bps", rateBps},
              {"sales_account_id", payable},
              {"purchase_account_id", recoverable},
              {"is_active", true}};
      store::put(c, "tax_rates", rate);
    }
    auto role = users::roleIdByName(c, "OWNER");
    std::string userId = users::create(c, {ownerEmail, password, first, last, *role});
    // Built from the values just stored, with the email in its normalised form. The password is
    // left out.
    result = {{"company", co},
              {"user",
               {{"id", userId},
                {"email", users::normaliseEmail(ownerEmail)},
                {"first_name", first},
                {"last_name", last},
                {"role", "OWNER"}}},
              {"tax_rate", rate}};
    ctx.ok(result, 201);
  });
  ctx.audit("setup.completed",
            "Company " + name + " set up with owner " + users::normaliseEmail(ownerEmail), "info",
            "companies", result["company"].value("id", std::string()));
}

}  // namespace

void registerSetupRoutes(Router& r, const std::string& setupToken) {
  // Both routes work without sign-in, since there is no user to sign in as before setup. The token
  // is copied into the handlers, which outlive this call.
  r.add("GET", "/api/v1/setup/status",
        [setupToken](Ctx& ctx) { ctx.ok(setupStatus(ctx, setupToken)); }, {.auth = false});
  r.add("POST", "/api/v1/setup", [setupToken](Ctx& ctx) { setup(ctx, setupToken); },
        {.auth = false, .replayable = false});
}

}  // namespace corb::server
