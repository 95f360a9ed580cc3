/*
 * Computes four accounting reports straight from the journal rows. Each report loads the accounts
 * and then the ledger for one currency up to an end date; three of them reduce it to one net per
 * account, while the general ledger walks the lines in order to keep a running balance. A net is
 * debit minus credit, so credit balances are negative until a report flips them for display.
 * Amounts stay integers throughout, and a failed query throws instead of giving a partial report.
 */
#include "testing/reports_reference.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "books/chart.h"

namespace corb::server::testing {
namespace {

// Turns a returned Error into an exception, since the report functions return Json and have no
// other way to report a failed query.
void must(const Error& e) {
  if (e) throw std::runtime_error(e.message());
}

struct Account {
  std::string id, code, name, type, subtype;
};

struct Line {
  std::string entryId, date, reference, memo, accountId, contactId;
  int64_t debit = 0, credit = 0;
  std::string currency;
};

std::map<std::string, Account> loadAccounts(sql::Conn& c) {
  std::map<std::string, Account> out;
  must(
      c.query("SELECT id, json_extract(data, '$.code'), json_extract(data, '$.name'), "
              "json_extract(data, '$.type'), json_extract(data, '$.subtype') FROM records "
              "WHERE model = 'accounts' AND deleted = 0",
              {}, [&](const sql::Row& r) {
                out[r.text(0)] = Account{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4)};
              }));
  return out;
}

// Codes compare as text, so "1000" comes before "200"; equal codes fall back to the name. This
// fixes the row order of the reports that list accounts.
std::vector<Account> sortedAccounts(const std::map<std::string, Account>& accounts) {
  std::vector<Account> out;
  for (const auto& [id, a] : accounts) out.push_back(a);
  std::sort(out.begin(), out.end(), [](const Account& a, const Account& b) {
    return a.code != b.code ? a.code < b.code : a.name < b.name;
  });
  return out;
}

// Lines in one currency dated on or before `until`, oldest first; hand-keyed entries count only
// when their lines balance in every currency.
std::vector<Line> loadLedger(sql::Conn& c, const std::string& currency, const std::string& until) {
  struct Raw {
    Line line;
    bool locked;
  };
  std::vector<Raw> raw;
  // The date condition is on the entry, not the line, so an entry is loaded with all its undeleted
  // lines or not at all. That matters for the balance check below. The order by date, creation, id
  // and position is what the general ledger's running balance follows.
  must(c.query(
      "SELECT e.id, json_extract(e.data, '$.entry_date'), json_extract(e.data, '$.reference'), "
      "json_extract(l.data, '$.memo'), json_extract(l.data, '$.account_id'), "
      "json_extract(l.data, '$.contact_id'), json_extract(l.data, '$.debit.amount'), "
      "json_extract(l.data, '$.debit.currency'), json_extract(l.data, '$.credit.amount'), "
      "json_extract(l.data, '$.credit.currency'), e.locked "
      "FROM records l JOIN records e ON e.model = 'journal_entries' AND e.id = l.parent_id "
      "AND e.deleted = 0 WHERE l.model = 'journal_lines' AND l.deleted = 0 "
      "AND substr(json_extract(e.data, '$.entry_date'), 1, 10) <= ? "
      "ORDER BY json_extract(e.data, '$.entry_date'), e.created_at, e.id, "
      "json_extract(l.data, '$.position')",
      {until}, [&](const sql::Row& r) {
        Line l;
        l.entryId = r.text(0);
        // Only the YYYY-MM-DD part is kept, so later date checks can compare plain strings.
        l.date = r.text(1).substr(0, 10);
        l.reference = r.text(2);
        l.memo = r.text(3);
        l.accountId = r.text(4);
        l.contactId = r.text(5);
        l.debit = r.i64(6);
        l.credit = r.i64(8);
        // The debit side's currency wins; the credit side's is used when the debit has none.
        l.currency = !r.text(7).empty() ? r.text(7) : r.text(9);
        raw.push_back({std::move(l), r.i64(10) != 0});
      }));
  // Balances are summed per entry and currency, before the currency filter. If an unlocked entry
  // has USD debits of 100 and credits of 90, it is dropped from the UGX report too, even when its
  // UGX lines balance. Locked entries skip this check.
  std::map<std::pair<std::string, std::string>, int64_t> balance;
  for (const auto& r : raw) {
    if (!r.locked) balance[{r.line.entryId, r.line.currency}] += r.line.debit - r.line.credit;
  }
  std::set<std::string> unbalanced;
  for (const auto& [key, value] : balance)
    if (value != 0) unbalanced.insert(key.first);
  std::vector<Line> out;
  for (auto& r : raw) {
    if (r.line.currency != currency) continue;
    if (!r.locked && unbalanced.count(r.line.entryId)) continue;
    out.push_back(std::move(r.line));
  }
  return out;
}

// An empty `from` means no lower bound, as balances at a date need; otherwise the `from` day
// itself counts. Debits of 500 and credits of 200 on one account give 300.
std::map<std::string, int64_t> netByAccount(const std::vector<Line>& lines,
                                            const std::string& from) {
  std::map<std::string, int64_t> net;
  for (const auto& l : lines) {
    if (!from.empty() && l.date < from) continue;
    net[l.accountId] += l.debit - l.credit;
  }
  return net;
}

Json accountLine(const Account& a, int64_t amount) {
  return {{"account_id", a.id}, {"code", a.code}, {"name", a.name}, {"amount", amount}};
}

}  // namespace

Json referenceTrialBalance(sql::Conn& c, const std::string& cur, const std::string& asOf) {
  auto accounts = loadAccounts(c);
  auto net = netByAccount(loadLedger(c, cur, asOf), "");
  Json rows = Json::array();
  int64_t td = 0, tc = 0;
  for (const auto& a : sortedAccounts(accounts)) {
    // The count check keeps operator[] from inserting a zero for accounts without lines.
    int64_t n = net.count(a.id) ? net[a.id] : 0;
    if (n == 0) continue;
    // The net goes in one column only: 300 is a debit of 300, and -300 is a credit of 300.
    int64_t debit = n > 0 ? n : 0, credit = n < 0 ? -n : 0;
    td += debit;
    tc += credit;
    rows.push_back({{"account_id", a.id},
                    {"code", a.code},
                    {"name", a.name},
                    {"debit", debit},
                    {"credit", credit}});
  }
  return {{"currency", cur}, {"as_of", asOf},     {"balanced", td == tc},
          {"rows", rows},    {"total_debit", td}, {"total_credit", tc}};
}

Json referenceProfitAndLoss(sql::Conn& c, const std::string& cur, const std::string& from,
                            const std::string& to) {
  auto accounts = loadAccounts(c);
  auto net = netByAccount(loadLedger(c, cur, to), from);
  Json income = Json::array(), cos = Json::array(), expenses = Json::array();
  int64_t ti = 0, tcos = 0, te = 0;
  for (const auto& a : sortedAccounts(accounts)) {
    int64_t n = net.count(a.id) ? net[a.id] : 0;
    if (n == 0) continue;
    // Income normally has a credit net, so it is negated: -500 shows as 500 and adds 500 to the
    // total. Expenses keep their sign. With income 500, cost of sales 200 and expenses 100, gross
    // profit is 300 and net profit 200.
    if (a.type == "income") {
      income.push_back(accountLine(a, -n));
      ti -= n;
    } else if (a.type == "expense" && a.subtype == "cost_of_sales") {
      cos.push_back(accountLine(a, n));
      tcos += n;
    } else if (a.type == "expense") {
      expenses.push_back(accountLine(a, n));
      te += n;
    }
  }
  return {{"currency", cur},
          {"from", from},
          {"to", to},
          {"income", income},
          {"cost_of_sales", cos},
          {"expenses", expenses},
          {"total_income", ti},
          {"total_cost_of_sales", tcos},
          {"gross_profit", ti - tcos},
          {"total_expenses", te},
          {"net_profit", ti - tcos - te}};
}

Json referenceBalanceSheet(sql::Conn& c, const std::string& cur, const std::string& asOf) {
  auto accounts = loadAccounts(c);
  auto net = netByAccount(loadLedger(c, cur, asOf), "");
  Json assets = Json::array(), liabilities = Json::array(), equity = Json::array();
  int64_t ta = 0, tl = 0, teq = 0, earnings = 0;
  for (const auto& a : sortedAccounts(accounts)) {
    int64_t n = net.count(a.id) ? net[a.id] : 0;
    // Income and expense accounts get no row here; they fold into earnings over the whole ledger
    // up to the date. Income of 1000 (net -1000) and expenses of 300 leave earnings of 700.
    if (a.type == "income" || a.type == "expense") {
      earnings -= n;
      continue;
    }
    if (n == 0) continue;
    if (a.type == "asset") {
      assets.push_back(accountLine(a, n));
      ta += n;
    } else if (a.type == "liability") {
      liabilities.push_back(accountLine(a, -n));
      tl -= n;
    } else {
      equity.push_back(accountLine(a, -n));
      teq -= n;
    }
  }
  // Lines can point at an account that loadAccounts did not return, such as a deleted one. Its net
  // is listed under equity, so no amount in the ledger is lost from the sheet.
  for (const auto& [id, n] : net) {
    if (accounts.count(id) || n == 0) continue;
    equity.push_back(
        {{"account_id", id}, {"code", ""}, {"name", "Unknown account"}, {"amount", -n}});
    teq -= n;
  }
  // Earnings are added to the equity total but have no row of their own in the equity list. When
  // all nets sum to zero, assets equal liabilities plus this total.
  int64_t totalEquity = teq + earnings;
  return {{"currency", cur},
          {"as_of", asOf},
          {"balanced", ta == tl + totalEquity},
          {"assets", assets},
          {"liabilities", liabilities},
          {"equity", equity},
          {"total_assets", ta},
          {"total_liabilities", tl},
          {"current_earnings", earnings},
          {"total_equity", totalEquity}};
}

Json referenceGeneralLedger(sql::Conn& c, const std::string& cur, const std::string& from,
                            const std::string& to, const std::string& accountId) {
  auto accounts = loadAccounts(c);
  // at() throws for an id that loadAccounts does not return, which includes deleted accounts.
  std::string normal = books::normalSide(accounts.at(accountId).type);
  // The sign makes a balance on the account's normal side positive: a credit of 50 raises a
  // credit-normal account by 50 and lowers a debit-normal one by 50.
  int sign = normal == "debit" ? 1 : -1;
  std::map<std::string, std::string> names;
  // Deleted contacts are not filtered out, so old lines still show their names.
  must(c.query("SELECT id, json_extract(data, '$.name') FROM records WHERE model = 'contacts'", {},
               [&](const sql::Row& r) { names[r.text(0)] = r.text(1); }));
  int64_t opening = 0, balance = 0, td = 0, tc = 0;
  Json lines = Json::array();
  for (const auto& l : loadLedger(c, cur, to)) {
    if (l.accountId != accountId) continue;
    if (l.date < from) {
      opening += sign * (l.debit - l.credit);
      continue;
    }
    // Lines arrive oldest first, so the opening sum is complete when the first line in range is
    // reached. On a debit-normal account, an opening of 100, a debit of 50 and a credit of 30 give
    // balances of 150 and 120.
    if (lines.empty()) balance = opening;
    balance += sign * (l.debit - l.credit);
    td += l.debit;
    tc += l.credit;
    lines.push_back({{"entry_id", l.entryId},
                     {"date", l.date},
                     {"reference", l.reference},
                     {"contact", names.count(l.contactId) ? names[l.contactId] : ""},
                     {"memo", l.memo},
                     {"debit", l.debit},
                     {"credit", l.credit},
                     {"balance", balance}});
  }
  // With no lines in range the loop never sets the balance, so the closing figure is the opening
  // one.
  if (lines.empty()) balance = opening;
  return {{"currency", cur},    {"from", from},       {"to", to},
          {"opening", opening}, {"lines", lines},     {"total_debit", td},
          {"total_credit", tc}, {"closing", balance}, {"normal", normal}};
}

}  // namespace corb::server::testing
