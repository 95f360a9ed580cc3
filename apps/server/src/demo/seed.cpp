/*
 * Fills an empty database with a year of invented trading, all inside one transaction. Company,
 * chart of accounts, tax rates, users, contacts and items come first, because the documents refer
 * to their ids. A day-by-day loop then drafts and posts invoices, bills and expenses, remembering
 * the posted invoices and bills so that payments can be made against them afterwards. The void,
 * the recurring templates and the bank statement come last, as they build on those results. The
 * choices are drawn from one generator in a fixed order, while dates count back from today.
 */
#include "demo/seed.h"

#include <random>

#include "auth/crypto.h"
#include "auth/users.h"
#include "books/chart.h"
#include "books/dates.h"
#include "books/documents.h"
#include "books/ledger.h"
#include "books/money.h"
#include "books/recurring.h"
#include "corb/base64.h"
#include "corb/ids.h"
#include "db/check.h"
#include "db/store.h"
#include "demo/bank_statement.h"

namespace corb::server {
namespace {

const char* kFirst[] = {"Amina", "Brian", "Clare", "David",   "Esther", "Frank",
                        "Grace", "Henry", "Irene", "Joseph",  "Kevin",  "Lydia",
                        "Moses", "Naomi", "Oscar", "Patience"};
const char* kBusiness[] = {"Nile",   "Savanna", "Crested", "Lakeside", "Rwenzori", "Victoria",
                           "Kigezi", "Acacia",  "Summit",  "Equator",  "Jinja",    "Mbarara",
                           "Elgon",  "Bwindi",  "Karuma",  "Entebbe",  "Gulu",     "Masaka",
                           "Busia",  "Tororo",  "Kasese",  "Hoima",    "Lira",     "Soroti",
                           "Arua",   "Mityana", "Wakiso",  "Mukono",   "Kabale",   "Fort"};
const char* kTrade[] = {"Traders", "Supermarket", "Hardware", "Pharmacy",      "Hotel",
                        "Academy", "Clinic",      "Builders", "Farm Supplies", "Stationers"};
const char* kSupplier[] = {"Wholesale Ltd", "Distributors",   "Industries",   "Imports Ltd",
                           "Logistics",     "Printing Works", "Packaging Co", "Electricals"};
const char* kProduct[] = {
    "Exercise book",        "Ballpoint pen box", "A4 paper ream",   "Printer toner",
    "Solar lamp",           "Water filter",      "Office chair",    "Steel shelf",
    "Extension cable",      "USB flash drive",   "Desk calculator", "Filing cabinet",
    "Cement bag",           "Roofing sheet",     "Paint tin",       "Maize flour sack",
    "Cooking oil jerrycan", "Sugar bag",         "Rice bag",        "Soap carton"};
const char* kService[] = {"Delivery",         "Installation",      "Consulting hour",
                          "Training session", "Maintenance visit", "Design work",
                          "Printing service", "Storage month"};

// The fixed seed repeats the same draws on every run with the same standard library. The draws
// form one sequence, so adding, removing or reordering a call changes everything drawn after it.
struct Rng {
  std::mt19937 gen{20240501};
  int64_t between(int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(gen);
  }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(gen) < p; }
  template <class T, size_t N>
  const T& pick(const T (&arr)[N]) {
    // Both ends of between are inclusive, hence N - 1 for the last element.
    return arr[between(0, N - 1)];
  }
};

// Gives an empty string when no account has the code, so the chart must exist before this is
// called. A failed query goes to check and is not taken for a missing account.
std::string findAccount(sql::Conn& c, const std::string& code) {
  std::string id;
  check(c.query(
      "SELECT id FROM records WHERE model = 'accounts' AND json_extract(data, '$.code') = ?",
      {code}, [&](const sql::Row& r) { id = r.text(0); }));
  return id;
}

}  // namespace

Result<std::string> seedDemo(sql::Db& db, const std::string& dataDir,
                             const std::string& givenPassword) {
  std::string password = givenPassword;
  // Nine bytes encode to exactly twelve base64 characters, so a generated password is "demo-" and
  // twelve more.
  if (password.empty()) password = "demo-" + base64UrlEncode(crypto::randomBytes(9));
  const std::string currency = "UGX";
  const std::string ownerEmail = "owner@demo.corbellane.test";
  // These outlive the transaction's lambda and are used only once it has succeeded, so a failed
  // seeding never announces sign-in details.
  std::string message;
  std::string statementNote;
  bool already = false;
  Error err = db.transaction([&](sql::Conn& c) -> Error {
    // Any existing user counts as a server in use. The empty Error ends the transaction as a
    // success, and the flag tells the caller why nothing was written.
    if (users::anyUser(c)) {
      already = true;
      return {};
    }
    Rng rng;
    // Must come before the roleIdByName calls below, whose results are dereferenced without a
    // test.
    users::ensureBuiltInRoles(c);
    Json company = {{"id", ids::New()},
                    {"name", "Kampala Traders Ltd"},
                    {"legal_name", "Kampala Traders Limited"},
                    {"tax_id", "1000234567"},
                    {"address", "Plot 14, Kampala Road, Kampala"},
                    {"phone", "+256 414 000 111"},
                    {"email", "accounts@kampala-traders.example"},
                    {"base_currency", currency},
                    {"fiscal_year_start", "01-01"},
                    {"locked_through", nullptr}};
    store::put(c, "companies", company);
    books::createStandardChart(c);
    // Both tax rates share these two accounts: tax on sales goes to 2100 and tax on purchases to
    // 1200.
    std::string taxPayable = findAccount(c, "2100"), taxRecoverable = findAccount(c, "1200");
    std::vector<std::string> rates;
    // Rates are in basis points, so 1800 is 18% and 500 is 5%. The order matters: later code takes
    // rates[0] as VAT and rates[1] as the reduced rate.
    for (auto [name, bps] : {std::pair{"VAT", 1800}, std::pair{"Reduced VAT", 500}}) {
      Json rate = {{"id", ids::New()},
                   {"name", name},
                   {"rate_bps", bps},
                   {"sales_account_id", taxPayable},
                   {"purchase_account_id", taxRecoverable},
                   {"is_active", true}};
      store::put(c, "tax_rates", rate);
      rates.push_back(rate["id"]);
    }
    std::string owner = *users::roleIdByName(c, "OWNER");
    std::string userId = users::create(c, {ownerEmail, password, "Grace", "Namubiru", owner});
    users::create(c, {"accountant@demo.corbellane.test", password, "David", "Okello",
                      *users::roleIdByName(c, "ACCOUNTANT")});
    users::create(c, {"clerk@demo.corbellane.test", password, "Esther", "Akello",
                      *users::roleIdByName(c, "CLERK")});

    // Contacts: 30 customers, 15 suppliers, 5 that are both.
    std::vector<std::string> customers, suppliers;
    for (int i = 0; i < 50; ++i) {
      std::string kind = i < 30 ? "customer" : (i < 45 ? "supplier" : "both");
      // Each of the 30 customers gets a different business word, so their names do not repeat:
      // number 12 is "Elgon Hardware". From 30 on the word is drawn at random and the ending comes
      // from the supplier list.
      std::string name = kind == "supplier"
                             ? std::string(kBusiness[i % 30]) + " " + rng.pick(kSupplier)
                             : std::string(kBusiness[i % 30]) + " " + kTrade[i % 10];
      if (i >= 30) name = std::string(rng.pick(kBusiness)) + " " + kSupplier[i % 8];
      name += i % 7 == 0 ? " (" + std::string(rng.pick(kFirst)) + ")" : "";
      Json contact = {{"id", ids::New()},
                      {"kind", kind},
                      {"name", name},
                      {"email", "contact" + std::to_string(i + 1) + "@example.com"},
                      {"phone", "+256 7" + std::to_string(rng.between(10000000, 99999999))},
                      {"address", std::string(rng.pick(kBusiness)) + " Road, Kampala"},
                      {"tax_id", std::to_string(rng.between(1000000000, 1099999999))},
                      {"default_currency", currency},
                      {"payment_terms_days", i % 3 == 0 ? 14 : 30},
                      {"is_active", true}};
      store::put(c, "contacts", contact);
      // A contact of kind "both" enters both lists, which makes 35 customers and 20 suppliers. The
      // expense payees below are drawn with the fixed range 0 to 19, so that range must follow any
      // change in the number of suppliers.
      if (kind != "supplier") customers.push_back(contact["id"]);
      if (kind != "customer") suppliers.push_back(contact["id"]);
    }
    // Items: 100, products and services.
    struct ItemInfo {
      // Keeps what document lines need, so that items are not read back from the store for every
      // line.
      std::string id;
      int64_t price, cost;
    };
    std::vector<ItemInfo> items;
    std::string sales = findAccount(c, "4000"), cogs = findAccount(c, "5000");
    for (int i = 0; i < 100; ++i) {
      // Every fifth item is a service: 4, 9, 14 and so on, 20 in all. The recurring invoices below
      // pick items 4 and 9 and count on this.
      bool service = i % 5 == 4;
      std::string base = service ? kService[i % 8] : kProduct[i % 20];
      // Prices run from 2,000 to 400,000 in whole thousands, so taking a percentage for the cost
      // leaves no remainder: 55% of 2,000 is 1,100. The cost is at most 80% of the price, which
      // keeps a margin on every item.
      int64_t price = rng.between(2, 400) * 1000;
      int64_t cost = price * rng.between(55, 80) / 100;
      Json item = {{"id", ids::New()},
                   {"sku", (service ? "SRV-" : "PRD-") + std::to_string(1000 + i)},
                   {"name", base + " " + std::to_string(i / 20 + 1)},
                   {"type", service ? "service" : "product"},
                   {"unit_price", money::make(price, currency)},
                   {"unit_cost", money::make(cost, currency)},
                   {"income_account_id", sales},
                   {"expense_account_id", service ? findAccount(c, "6600") : cogs},
                   {"default_tax_rate_id", i % 4 == 0 ? rates[1] : rates[0]},
                   {"is_active", true}};
      store::put(c, "items", item);
      items.push_back({item["id"], price, cost});
    }

    std::vector<std::string> expenseAccounts;
    for (const char* code :
         {"6000", "6100", "6200", "6300", "6400", "6500", "6700", "6800", "6900"})
      expenseAccounts.push_back(findAccount(c, code));
    std::string bank = findAccount(c, "1000"), cash = findAccount(c, "1010");
    int64_t today = dates::todayDays();
    // With today included, the loop below covers 365 days. The opening entry is dated the day
    // before the first of them, and its amounts cancel as an entry must: 80,000,000 + 2,000,000 -
    // 82,000,000 = 0.
    int64_t start = today - 364;
    // The owner's capital, so that the bank starts the year in funds.
    books::writeEntry(c,
                      {"OPENING", dates::format(start - 1), "Owner's capital brought in", "opening",
                       "", "", currency},
                      {{bank, "", 80000000, "Capital"},
                       {cash, "", 2000000, "Capital"},
                       {findAccount(c, "3000"), "", -82000000, "Capital"}});
    const auto& inv = books::invoicesKind();
    const auto& bill = books::billsKind();

    // Makes one to four lines for a sale or a purchase; the same item may come up twice. Purchases
    // use the item's cost and sales its price. About 85% of lines carry VAT and the others have no
    // tax rate, whatever the item's own default is.
    auto lines = [&](bool buying) {
      Json arr = Json::array();
      int n = static_cast<int>(rng.between(1, 4));
      for (int l = 0; l < n; ++l) {
        const auto& it = items[size_t(rng.between(0, 99))];
        arr.push_back({{"item_id", it.id},
                       {"description", ""},
                       {"quantity", rng.between(1, 12)},
                       {"unit_price", money::make(buying ? it.cost : it.price, currency)},
                       {"tax_rate_id", rng.chance(0.85) ? Json(rates[0]) : Json()},
                       {"account_id", nullptr}});
      }
      return arr;
    };
    // A posted invoice or bill waiting for payment: date is a day number, so days can be added to
    // it directly, and total is in minor units.
    struct Open {
      std::string id, contact;
      int64_t date, total;
    };
    std::vector<Open> invoices, bills;
    for (int64_t day = start; day <= today; ++day) {
      // Zero, one or two invoices a day, about 365 over the year.
      int perDay = static_cast<int>(rng.between(0, 2));
      for (int k = 0; k < perDay; ++k) {
        std::string contact = customers[size_t(rng.between(0, int64_t(customers.size()) - 1))];
        Json body = {{"contact_id", contact},
                     {"txn_date", dates::format(day)},
                     {"due_date", nullptr},
                     {"currency", currency},
                     {"memo", ""},
                     {"items", lines(false)}};
        Json doc = books::saveDraft(c, inv, "", body, userId);
        // Only the last five days, today included, can leave drafts. A skipped draft is not added
        // to invoices, so it is never paid and the closing message does not count it.
        if (day > today - 5 && rng.chance(0.5)) continue;  // a few drafts stay drafts
        doc = books::postDocument(c, inv, doc["id"], userId);
        // The total is read from the document that posting returned, since the body sent in holds
        // only lines and no total.
        invoices.push_back({doc["id"], contact, day, doc["total"]["amount"].get<int64_t>()});
      }
      // About 45% of days bring a bill, some 164 in the year, priced at cost through lines(true).
      if (rng.chance(0.45)) {
        std::string contact = suppliers[size_t(rng.between(0, int64_t(suppliers.size()) - 1))];
        Json body = {{"contact_id", contact},
                     {"txn_date", dates::format(day)},
                     {"due_date", nullptr},
                     {"currency", currency},
                     {"memo", ""},
                     {"supplier_ref", "SUP-" + std::to_string(rng.between(10000, 99999))},
                     {"items", lines(true)}};
        Json doc = books::saveDraft(c, bill, "", body, userId);
        doc = books::postDocument(c, bill, doc["id"], userId);
        bills.push_back({doc["id"], contact, day, doc["total"]["amount"].get<int64_t>()});
      }
      if (rng.chance(0.6)) {
        // An expense names the account it is paid from, so it is not kept for the payment step.
        // The index 0 to 8 spans the nine expense accounts gathered above.
        Json body = {
            {"txn_date", dates::format(day)},
            {"payee_id", rng.chance(0.5) ? Json(suppliers[size_t(rng.between(0, 19))]) : Json()},
            {"account_id", expenseAccounts[size_t(rng.between(0, 8))]},
            {"paid_from_id", rng.chance(0.7) ? bank : cash},
            {"tax_rate_id", rng.chance(0.4) ? Json(rates[0]) : Json()},
            {"amount", money::make(rng.between(5, 900) * 1000, currency)},
            {"memo", "Monthly running cost"}};
        Json doc = books::saveDraft(c, books::expensesKind(), "", body, userId);
        books::postDocument(c, books::expensesKind(), doc["id"], userId);
      }
    }
    // Payments: most documents are settled within weeks, some in part, recent ones stay open.
    auto settle = [&](const std::vector<Open>& docs, bool received) {
      for (const auto& d : docs) {
        // Payment falls 3 to 45 days after the document. One that would land after today is left
        // out, so recent documents tend to stay open, and a further 12% of the rest are never
        // paid.
        int64_t payDay = d.date + rng.between(3, 45);
        if (payDay > today || rng.chance(0.12)) continue;
        // About 15% are paid by half, rounded down: 45,001 gives 22,500.
        int64_t amount = rng.chance(0.15) ? d.total / 2 : d.total;
        // The extra 10,000 goes into the payment's amount but not into the part set against the
        // invoice. For an invoice of 50,000 paid in full, the payment is 60,000, of which 50,000
        // is allocated and 10,000 is left over.
        bool extra = received && rng.chance(0.05);  // a customer paying a little more: credit
        Json body = {{"kind", received ? "received" : "made"},
                     {"contact_id", d.contact},
                     {"txn_date", dates::format(payDay)},
                     {"amount", money::make(amount + (extra ? 10000 : 0), currency)},
                     {"account_id", rng.chance(0.8) ? bank : cash},
                     {"method", rng.chance(0.5) ? "Bank transfer" : "Mobile money"},
                     {"memo", ""},
                     {"items", Json::array({{{"document_type", received ? "invoice" : "bill"},
                                             {"document_id", d.id},
                                             {"amount", money::make(amount, currency)}}})}};
        Json doc = books::saveDraft(c, books::paymentsKind(), "", body, userId);
        books::postDocument(c, books::paymentsKind(), doc["id"], userId);
      }
    };
    // Runs after the whole year is posted and before the void below, which needs to know which
    // invoices are still unpaid.
    settle(invoices, true);
    settle(bills, false);
    // One invoice voided, so the void and its reversing entry show up too.
    for (const auto& d : invoices) {
      // Read again from the store, because the Open entry was taken at posting and knows nothing
      // of payments made since.
      auto doc = store::live(c, "invoices", d.id);
      // Takes the first invoice with nothing paid on it. It must be more than 20 days old, so the
      // void, dated two days after the invoice, always lies in the past.
      if (doc && (*doc)["paid"]["amount"].get<int64_t>() == 0 && d.date < today - 20) {
        books::voidDocument(c, inv, d.id, dates::format(d.date + 2), "Entered twice", userId);
        break;
      }
    }
    // Two recurring invoices, so the schedule and "Create now" can be tried at once: a monthly
    // retainer kept as drafts for review from the first of next month, and a quarterly service
    // posted as it is made.
    std::string now = dates::format(today);
    // The remainder wraps December round to January: month 12 gives 12 % 12 + 1 = 1 and the year
    // goes up by one, while May gives 6 and keeps the year.
    int year = std::stoi(now.substr(0, 4)), month = std::stoi(now.substr(5, 2)) % 12 + 1;
    if (month == 1) ++year;
    char firstOfNext[16];
    std::snprintf(firstOfNext, sizeof firstOfNext, "%04d-%02d-01", year, month);
    // Stores one template with a single line, priced from the item and taxed at VAT. The interval
    // counts months.
    auto addRecurring = [&](const std::string& name, const std::string& contact,
                            const ItemInfo& item, int64_t quantity, int64_t interval,
                            const std::string& startDate, const std::string& mode) {
      Json tmpl = {{"id", ids::New()},
                   {"name", name},
                   {"contact_id", contact},
                   {"currency", currency},
                   {"memo", name},
                   {"items",
                    {{{"item_id", item.id},
                      {"description", ""},
                      {"quantity", quantity},
                      {"unit_price", money::make(item.price, currency)},
                      {"tax_rate_id", rates[0]},
                      {"account_id", nullptr}}}},
                   {"frequency", "months"},
                   {"interval", interval},
                   {"day", 0},
                   {"start_date", startDate},
                   {"mode", mode},
                   {"paused", false}};
      // The template goes straight into the store, so its check is called here. The put comes
      // last, so that what is saved is the template as these two calls leave it.
      books::recurring::checkTemplate(c, tmpl);
      books::recurring::keepRunState(tmpl, nullptr);
      store::put(c, books::recurring::kModel, tmpl);
    };
    // Items 4 and 9 are both services. The first template bills one unit every month, the second
    // two units every three months, starting in 14 days.
    addRecurring("Monthly bookkeeping retainer", customers[0], items[4], 1, 1, firstOfNext,
                 "draft");
    addRecurring("Quarterly equipment service", customers[1], items[9], 2, 3,
                 dates::format(today + 14), "post");
    // The bank's statement of the same account, for trying reconciliation.
    auto statement = writeDemoStatement(c, bank, currency, dataDir + "/demo");
    // The statement is written after the payments and the void, as it reads the bank's movements
    // and looks for an invoice still open. It uses this transaction's connection, which sees the
    // records not yet committed. A failure here is returned as the transaction's own error.
    if (!statement.ok()) return statement.err;
    statementNote = "Bank statement to reconcile (statement date " + statement.value.statementDate +
                    "): " + statement.value.path;
    message =
        "Demo company \"Kampala Traders Ltd\" is ready (" + std::to_string(invoices.size()) +
        " invoices, " + std::to_string(bills.size()) + " bills).\n" + "Sign in as " + ownerEmail +
        " with the password " + password + "\n" +
        "(also accountant@demo.corbellane.test and clerk@demo.corbellane.test, same password)";
    return {};
  });
  // The error is tested first, since the flag and the messages mean something only after a
  // successful transaction.
  if (err) return err;
  if (already) return std::string("demo: the server already holds a company; nothing was seeded");
  return message + "\n" + statementNote;
}

}  // namespace corb::server
