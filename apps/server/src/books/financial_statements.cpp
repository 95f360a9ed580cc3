// The statements built from account totals: trial balance, profit and loss, balance sheet.
#include "books/balances.h"
#include "books/chart.h"
#include "books/dates.h"
#include "books/reporting.h"

namespace corb::server::books::reporting {

// Turns each account's signed balance into a debit or a credit column. Balances of 1299, -1101 and
// -198 give one debit of 1299 and credits of 1101 and 198, so both totals are 1299.
Json trialBalance(sql::Conn& c, const ReportParams& p) {
  std::string cur = currencyOf(c, p);
  std::string asOf = requireDate(p.asOf, "as_of", true);
  auto accounts = loadAccounts(c);
  auto net = netThrough(c, cur, asOf);
  Json rows = Json::array();
  int64_t td = 0, tc = 0;
  for (const auto& a : sortedAccounts(accounts)) {
    // The count comes first because indexing the map would insert an entry for an account without
    // postings.
    int64_t n = net.count(a.id) ? net[a.id] : 0;
    if (n == 0) continue;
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

// Uses the movement between two dates, not the balance up to one. Income is held as a credit, so
// its sign is flipped to show sales as positive; costs are debits and keep theirs. Balance sheet
// accounts are passed over.
Json profitAndLoss(sql::Conn& c, const ReportParams& p) {
  std::string cur = currencyOf(c, p);
  auto [from, to] = dateRange(c, p);
  auto accounts = loadAccounts(c);
  auto net = netBetween(c, cur, from, to);
  Json income = Json::array(), cos = Json::array(), expenses = Json::array();
  int64_t ti = 0, tcos = 0, te = 0;
  for (const auto& a : sortedAccounts(accounts)) {
    int64_t n = net.count(a.id) ? net[a.id] : 0;
    if (n == 0) continue;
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

// Assets keep their debit sign, while liabilities and equity are negated to read as positive
// amounts.
Json balanceSheet(sql::Conn& c, const ReportParams& p) {
  std::string cur = currencyOf(c, p);
  std::string asOf = requireDate(p.asOf, "as_of", true);
  auto accounts = loadAccounts(c);
  auto net = netThrough(c, cur, asOf);
  Json assets = Json::array(), liabilities = Json::array(), equity = Json::array();
  int64_t ta = 0, tl = 0, teq = 0, earnings = 0;
  for (const auto& a : sortedAccounts(accounts)) {
    int64_t n = net.count(a.id) ? net[a.id] : 0;
    // Income and expenses are gathered into one earnings figure instead of being listed. Without
    // it the two sides would differ by the profit: an invoice of 1299 with 198 tax gives assets of
    // 1299 against liabilities of 198 and earnings of 1101.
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
  // Lines on accounts of no known type (deleted or retyped accounts) still count as equity so
  // that the statement reflects every posting.
  for (const auto& [id, n] : net) {
    if (accounts.count(id) || n == 0) continue;
    equity.push_back(
        {{"account_id", id}, {"code", ""}, {"name", "Unknown account"}, {"amount", -n}});
    teq -= n;
  }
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

}  // namespace corb::server::books::reporting
