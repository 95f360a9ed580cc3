/*
 * Supplies the default chart of accounts and the small lookups that posting code needs: company,
 * base currency, period lock, account by role and normal side. The seeds become account records in
 * the store, and later lookups find them by subtype rather than by code or name, so an account can
 * be renumbered or renamed without losing its role. Company settings are read afresh on each call.
 */
#include "books/chart.h"

#include "books/dates.h"
#include "books/errors.h"
#include "corb/ids.h"
#include "db/check.h"
#include "db/store.h"

namespace corb::server::books {

// Each seed gives code, name, type, subtype and the system flag. The list is built once, on first
// use, and shared by reference.
const std::vector<AccountSeed>& standardChart() {
  static const std::vector<AccountSeed> chart = {
      {"1000", "Bank", "asset", "bank", false},
      {"1010", "Cash on Hand", "asset", "cash", false},
      {"1100", "Accounts Receivable", "asset", "accounts_receivable", true},
      {"1200", "Tax Recoverable", "asset", "tax_recoverable", true},
      {"1300", "Inventory", "asset", "inventory", false},
      {"1500", "Equipment", "asset", "fixed_asset", false},
      {"2000", "Accounts Payable", "liability", "accounts_payable", true},
      {"2100", "Tax Payable", "liability", "tax_payable", true},
      {"2200", "Loans", "liability", "loan", false},
      {"3000", "Owner's Equity", "equity", "owner_equity", false},
      {"3100", "Retained Earnings", "equity", "retained_earnings", true},
      {"3200", "Opening Balance Equity", "equity", "opening_balance", true},
      {"4000", "Sales Income", "income", "sales", true},
      {"4100", "Other Income", "income", "other_income", false},
      {"5000", "Cost of Goods Sold", "expense", "cost_of_sales", false},
      {"6000", "Rent", "expense", "operating", false},
      {"6100", "Salaries and Wages", "expense", "operating", false},
      {"6200", "Utilities", "expense", "operating", false},
      {"6300", "Office Supplies", "expense", "operating", false},
      {"6400", "Transport and Travel", "expense", "operating", false},
      {"6500", "Bank Charges", "expense", "operating", false},
      {"6600", "Professional Fees", "expense", "operating", false},
      {"6700", "Marketing", "expense", "operating", false},
      {"6800", "Repairs and Maintenance", "expense", "operating", false},
      {"6900", "General Expenses", "expense", "general_expense", false},
  };
  return chart;
}

// Ids are new on every call and existing accounts are not looked for, so a second call would store
// a second set. The records are returned in chart order.
std::vector<Json> createStandardChart(sql::Conn& c) {
  std::vector<Json> out;
  for (const auto& a : standardChart()) {
    Json rec = {{"id", ids::New()},  {"code", a.code},       {"name", a.name},
                {"type", a.type},    {"subtype", a.subtype}, {"is_system", a.system},
                {"is_active", true}, {"parent_id", ""}};
    store::put(c, "accounts", rec);
    out.push_back(rec);
  }
  return out;
}

std::optional<Json> company(sql::Conn& c) {
  auto all = store::all(c, "companies");
  if (all.empty()) return std::nullopt;
  return all.front();
}

// Falls back to USD both when there is no company and when its base currency is blank.
std::string baseCurrency(sql::Conn& c) {
  auto co = company(c);
  std::string cur = co ? co->value("base_currency", std::string()) : std::string();
  return cur.empty() ? "USD" : cur;
}

// The lock includes its own day: locked through 2024-03-31, a date of 2024-03-31 is refused and
// 2024-04-01 passes. Without a company or a lock date, every period is open.
void checkPeriodOpen(sql::Conn& c, const std::string& date) {
  auto co = company(c);
  if (!co) return;
  const Json* lt = member(*co, "locked_through");
  if (!lt || !lt->is_string()) return;
  auto locked = dates::parse(lt->get<std::string>());
  auto d = dates::parse(date);
  if (locked && d && *d <= *locked) {
    unprocessable("PERIOD_CLOSED", "Period is closed");
  }
}

// The is_active test sorts as 0 for active accounts and 1 for inactive ones, so an inactive
// account is used only when no active one has the subtype. Among equals the oldest wins, which
// matters for subtypes that several accounts share, such as operating.
Json accountBySubtype(sql::Conn& c, const std::string& subtype, const std::string& what) {
  std::optional<Json> found;
  check(c.query(
      "SELECT data FROM records WHERE model = 'accounts' AND deleted = 0 AND "
      "json_extract(data, '$.subtype') = ? ORDER BY (json_extract(data, '$.is_active') = 0), "
      "created_at LIMIT 1",
      {subtype}, [&](const sql::Row& r) { found = parseJson(r.view(0)); }));
  // A deleted account doesn't count, so removing the last one of a subtype leads here.
  if (!found) {
    unprocessable("ACCOUNT_MISSING",
                  "The chart of accounts has no " + what + " account (subtype " + subtype + ").");
  }
  return *found;
}

bool isAccountType(const std::string& type) {
  return type == "asset" || type == "liability" || type == "equity" || type == "income" ||
         type == "expense";
}

// Every type other than asset and expense answers credit, even an unknown one, so check the type
// with isAccountType first.
std::string normalSide(const std::string& type) {
  return (type == "asset" || type == "expense") ? "debit" : "credit";
}

}  // namespace corb::server::books
