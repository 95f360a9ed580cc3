// The accounts and parameters every report reads.
#include <algorithm>

#include "books/chart.h"
#include "books/dates.h"
#include "books/errors.h"
#include "books/money.h"
#include "books/reporting.h"
#include "db/check.h"

namespace corb::server::books::reporting {
namespace {

// Codes compare as text, character by character, so "1000" comes before "200", and an account with
// an empty code comes ahead of all coded ones. Equal codes fall back to the name.
bool byCode(const Account& a, const Account& b) {
  return a.code != b.code ? a.code < b.code : a.name < b.name;
}

}  // namespace

std::map<std::string, Account> loadAccounts(sql::Conn& c) {
  std::map<std::string, Account> out;
  check(
      c.query("SELECT id, json_extract(data, '$.code'), json_extract(data, '$.name'), "
              "json_extract(data, '$.type'), json_extract(data, '$.subtype') FROM records "
              "WHERE model = 'accounts' AND deleted = 0",
              {}, [&](const sql::Row& r) {
                // Account is filled by position, so the SELECT must keep the order of the struct's
                // fields: id, code, name, type, subtype.
                out[r.text(0)] = Account{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4)};
              }));
  return out;
}

std::string requireDate(const std::string& value, const std::string& key, bool useToday) {
  if (value.empty()) {
    if (useToday) return dates::today();
    return "";
  }
  if (!dates::parse(value)) {
    FieldErrors errs;
    errs.add(key, "Enter the date as YYYY-MM-DD.");
    // An error was just added, so this throws and the code below sees only values that parsed.
    errs.throwIfAny();
  }
  // Only the first ten characters are kept, so that dates can be compared and joined into text at
  // one fixed width.
  return value.substr(0, 10);
}

std::string currencyOf(sql::Conn& c, const ReportParams& p) {
  if (p.currency.empty()) return baseCurrency(c);
  std::string cur = p.currency;
  // Only ASCII letters are changed: 'u' is 117, and 117 - 32 = 85 is 'U', so "usd" is checked and
  // returned as "USD".
  for (char& ch : cur)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
  if (!money::isCurrency(cur)) {
    FieldErrors errs;
    errs.add("currency", "Enter a three-letter currency code.");
    errs.throwIfAny();
  }
  return cur;
}

std::string fiscalStart(sql::Conn& c) {
  auto co = company(c);
  std::string fy = co ? co->value("fiscal_year_start", std::string()) : std::string();
  // Without a company record or a stored start, the financial year is the calendar year.
  return fy.empty() ? "01-01" : fy;
}

std::pair<std::string, std::string> dateRange(sql::Conn& c, const ReportParams& p) {
  // The end date is settled first because an empty start is worked out from it.
  std::string to = requireDate(p.to, "to", true);
  std::string from = requireDate(p.from, "from", false);
  if (from.empty()) from = dates::fiscalYearStart(to, fiscalStart(c));
  // Text comparison gives calendar order because both dates are year first and zero padded. Equal
  // dates pass, giving a one-day range.
  if (from > to) {
    FieldErrors errs;
    errs.add("from", "The start date is after the end date.");
    errs.throwIfAny();
  }
  return {from, to};
}

Json accountLine(const Account& a, int64_t amount) {
  return {{"account_id", a.id}, {"code", a.code}, {"name", a.name}, {"amount", amount}};
}

std::vector<Account> sortedAccounts(const std::map<std::string, Account>& accounts) {
  std::vector<Account> out;
  for (const auto& [id, a] : accounts) out.push_back(a);
  // The map runs in id order, so the list has to be sorted before it is shown.
  std::sort(out.begin(), out.end(), byCode);
  return out;
}

}  // namespace corb::server::books::reporting
