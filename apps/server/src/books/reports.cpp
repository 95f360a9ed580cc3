#include "books/reports.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "books/balances.h"
#include "books/chart.h"
#include "books/dates.h"
#include "books/errors.h"
#include "books/money.h"
#include "db/check.h"
#include "db/journal_index.h"
#include "db/store.h"

namespace corb::server::books {
namespace {

struct Account {
  std::string id, code, name, type, subtype;
};

std::map<std::string, Account> loadAccounts(sql::Conn& c) {
  std::map<std::string, Account> out;
  check(
      c.query("SELECT id, json_extract(data, '$.code'), json_extract(data, '$.name'), "
              "json_extract(data, '$.type'), json_extract(data, '$.subtype') FROM records "
              "WHERE model = 'accounts' AND deleted = 0",
              {}, [&](const sql::Row& r) {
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
    errs.throwIfAny();
  }
  return value.substr(0, 10);
}

std::string currencyOf(sql::Conn& c, const ReportParams& p) {
  if (p.currency.empty()) return baseCurrency(c);
  std::string cur = p.currency;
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
  return fy.empty() ? "01-01" : fy;
}

Json accountLine(const Account& a, int64_t amount) {
  return {{"account_id", a.id}, {"code", a.code}, {"name", a.name}, {"amount", amount}};
}

bool byCode(const Account& a, const Account& b) {
  return a.code != b.code ? a.code < b.code : a.name < b.name;
}

std::vector<Account> sortedAccounts(const std::map<std::string, Account>& accounts) {
  std::vector<Account> out;
  for (const auto& [id, a] : accounts) out.push_back(a);
  std::sort(out.begin(), out.end(), byCode);
  return out;
}

Json trialBalance(sql::Conn& c, const ReportParams& p) {
  std::string cur = currencyOf(c, p);
  std::string asOf = requireDate(p.asOf, "as_of", true);
  auto accounts = loadAccounts(c);
  auto net = netThrough(c, cur, asOf);
  Json rows = Json::array();
  int64_t td = 0, tc = 0;
  for (const auto& a : sortedAccounts(accounts)) {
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

Json profitAndLoss(sql::Conn& c, const ReportParams& p) {
  std::string cur = currencyOf(c, p);
  std::string to = requireDate(p.to, "to", true);
  std::string from = requireDate(p.from, "from", false);
  if (from.empty()) from = dates::fiscalYearStart(to, fiscalStart(c));
  if (from > to) {
    FieldErrors errs;
    errs.add("from", "The start date is after the end date.");
    errs.throwIfAny();
  }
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

Json balanceSheet(sql::Conn& c, const ReportParams& p) {
  std::string cur = currencyOf(c, p);
  std::string asOf = requireDate(p.asOf, "as_of", true);
  auto accounts = loadAccounts(c);
  auto net = netThrough(c, cur, asOf);
  Json assets = Json::array(), liabilities = Json::array(), equity = Json::array();
  int64_t ta = 0, tl = 0, teq = 0, earnings = 0;
  for (const auto& a : sortedAccounts(accounts)) {
    int64_t n = net.count(a.id) ? net[a.id] : 0;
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

std::map<std::string, std::string> contactNames(sql::Conn& c) {
  std::map<std::string, std::string> out;
  check(c.query("SELECT id, json_extract(data, '$.name') FROM records WHERE model = 'contacts'", {},
                [&](const sql::Row& r) { out[r.text(0)] = r.text(1); }));
  return out;
}

// A contact's name by id (deleted contacts keep theirs), looked up once per contact.
class ContactNames {
 public:
  explicit ContactNames(sql::Conn& c) : c_(c) {}
  const std::string& operator[](const std::string& id) {
    auto it = names_.find(id);
    if (it != names_.end()) return it->second;
    std::string name;
    check(
        c_.query("SELECT json_extract(data, '$.name') FROM records WHERE model = 'contacts' "
                 "AND id = ?",
                 {id}, [&](const sql::Row& r) { name = r.text(0); }));
    return names_.emplace(id, std::move(name)).first->second;
  }

 private:
  sql::Conn& c_;
  std::map<std::string, std::string> names_;
};

Json generalLedger(sql::Conn& c, const ReportParams& p) {
  std::string cur = currencyOf(c, p);
  std::string to = requireDate(p.to, "to", true);
  std::string from = requireDate(p.from, "from", false);
  if (from.empty()) from = dates::fiscalYearStart(to, fiscalStart(c));
  if (from > to) {
    FieldErrors errs;
    errs.add("from", "The start date is after the end date.");
    errs.throwIfAny();
  }
  if (p.accountId.empty()) {
    FieldErrors errs;
    errs.add("account_id", "Choose an account.");
    errs.throwIfAny();
  }
  auto accounts = loadAccounts(c);
  auto it = accounts.find(p.accountId);
  if (it == accounts.end()) notFound("Account not found.");
  std::string normal = normalSide(it->second.type);
  int sign = normal == "debit" ? 1 : -1;
  ContactNames names(c);
  auto before = netBefore(c, cur, from, p.accountId);
  int64_t opening = before.count(p.accountId) ? sign * before[p.accountId] : 0;
  int64_t balance = opening, td = 0, tc = 0;
  Json lines = Json::array();
  for (const auto& l : accountLines(c, p.accountId, cur, from, to)) {
    balance += sign * (l.debit - l.credit);
    td += l.debit;
    tc += l.credit;
    lines.push_back({{"entry_id", l.entryId},
                     {"date", l.date},
                     {"reference", l.reference},
                     {"contact", names[l.contactId]},
                     {"memo", l.memo},
                     {"debit", l.debit},
                     {"credit", l.credit},
                     {"balance", balance}});
  }
  return {{"currency", cur},    {"from", from},       {"to", to},
          {"opening", opening}, {"lines", lines},     {"total_debit", td},
          {"total_credit", tc}, {"closing", balance}, {"normal", normal}};
}

Json aging(sql::Conn& c, const ReportParams& p, bool receivables) {
  std::string cur = currencyOf(c, p);
  std::string asOf = requireDate(p.asOf, "as_of", true);
  int64_t asOfDays = *dates::parse(asOf);
  std::string model = receivables ? "invoices" : "bills";
  std::string docType = receivables ? "invoice" : "bill";
  // Payments in effect on the as-of date: posted then and not voided by then.
  std::map<std::string, int64_t> paidBy;
  check(c.query(
      "SELECT json_extract(a.data, '$.document_id'), json_extract(a.data, '$.amount.amount') "
      "FROM records a JOIN records p ON p.model = 'payments' AND p.id = a.parent_id "
      "AND p.deleted = 0 WHERE a.model = 'payment_allocations' AND a.deleted = 0 "
      "AND json_extract(a.data, '$.document_type') = ? "
      "AND json_extract(p.data, '$.txn_date') <= ? AND (json_extract(p.data, '$.status') = "
      "'posted' OR (json_extract(p.data, '$.status') = 'void' AND "
      "json_extract(p.data, '$.void_date') > ?))",
      {docType, asOf, asOf}, [&](const sql::Row& r) { paidBy[r.text(0)] += r.i64(1); }));
  auto names = contactNames(c);
  struct Doc {
    std::string id, number, due;
    int64_t days, outstanding;
    std::string type;  // the document's kind: invoice, bill, or payment (an unapplied credit)
  };
  std::map<std::string, std::vector<Doc>> byContact;
  check(c.query(
      "SELECT id, json_extract(data, '$.number'), json_extract(data, '$.contact_id'), "
      "json_extract(data, '$.txn_date'), json_extract(data, '$.due_date'), "
      "json_extract(data, '$.total.amount') FROM records WHERE model = ? AND deleted = 0 "
      "AND json_extract(data, '$.currency') = ? AND json_extract(data, '$.txn_date') <= ? "
      "AND (json_extract(data, '$.status') = 'posted' OR (json_extract(data, '$.status') = "
      "'void' AND json_extract(data, '$.void_date') > ?))",
      {model, cur, asOf, asOf}, [&](const sql::Row& r) {
        int64_t outstanding = r.i64(5) - (paidBy.count(r.text(0)) ? paidBy[r.text(0)] : 0);
        if (outstanding == 0) return;
        std::string due = r.text(4).empty() ? r.text(3) : r.text(4);
        auto dueDays = dates::parse(due);
        byContact[r.text(2)].push_back({r.text(0), r.text(1), due.substr(0, 10),
                                        dueDays ? asOfDays - *dueDays : 0, outstanding, docType});
      }));
  // Payments not (fully) applied to a document are credits of their contact: the payment took
  // the whole amount off the control account, so without them the aging would not agree with
  // Accounts Receivable or Payable.
  check(c.query(
      "SELECT p.id, json_extract(p.data, '$.number'), json_extract(p.data, '$.contact_id'), "
      "json_extract(p.data, '$.txn_date'), json_extract(p.data, '$.amount.amount') - "
      "COALESCE((SELECT SUM(json_extract(a.data, '$.amount.amount')) FROM records a "
      "WHERE a.model = 'payment_allocations' AND a.deleted = 0 AND a.parent_id = p.id), 0) "
      "FROM records p WHERE p.model = 'payments' AND p.deleted = 0 "
      "AND json_extract(p.data, '$.kind') = ? AND json_extract(p.data, '$.currency') = ? "
      "AND json_extract(p.data, '$.txn_date') <= ? AND (json_extract(p.data, '$.status') = "
      "'posted' OR (json_extract(p.data, '$.status') = 'void' AND "
      "json_extract(p.data, '$.void_date') > ?))",
      {receivables ? "received" : "made", cur, asOf, asOf}, [&](const sql::Row& r) {
        int64_t unapplied = r.i64(4);
        if (unapplied <= 0) return;
        byContact[r.text(2)].push_back(
            {r.text(0), r.text(1), r.text(3).substr(0, 10), 0, -unapplied, "payment"});
      }));
  auto bucketOf = [](int64_t days) {
    if (days <= 0) return 0;
    if (days <= 30) return 1;
    if (days <= 60) return 2;
    if (days <= 90) return 3;
    return 4;
  };
  std::vector<std::pair<std::string, std::string>> order;  // (name, contact id)
  for (const auto& [contactId, docs] : byContact) {
    order.emplace_back(names.count(contactId) ? names[contactId] : "", contactId);
  }
  std::sort(order.begin(), order.end());
  Json rows = Json::array();
  std::vector<int64_t> totals(5, 0);
  int64_t grand = 0;
  for (const auto& [name, contactId] : order) {
    auto docs = byContact[contactId];
    std::sort(docs.begin(), docs.end(), [](const Doc& a, const Doc& b) {
      return a.due != b.due ? a.due < b.due : a.number < b.number;
    });
    std::vector<int64_t> buckets(5, 0);
    int64_t total = 0;
    Json list = Json::array();
    for (const auto& d : docs) {
      buckets[bucketOf(d.days)] += d.outstanding;
      total += d.outstanding;
      list.push_back({{"id", d.id},
                      {"type", d.type},
                      {"number", d.number},
                      {"due_date", d.due},
                      {"days_overdue", d.days},
                      {"outstanding", d.outstanding}});
    }
    for (int i = 0; i < 5; ++i) totals[i] += buckets[i];
    grand += total;
    rows.push_back({{"contact_id", contactId},
                    {"name", name},
                    {"buckets", buckets},
                    {"total", total},
                    {"documents", list}});
  }
  return {{"kind", receivables ? "receivables" : "payables"},
          {"currency", cur},
          {"as_of", asOf},
          {"labels", {"Current", "1-30 days", "31-60 days", "61-90 days", "Over 90 days"}},
          {"rows", rows},
          {"buckets", totals},
          {"total", grand}};
}

// ---- tables for files ------------------------------------------------------------------

Cell txt(std::string s) {
  return Cell{std::move(s), false, 0};
}
Cell amt(const Json& v) {
  return Cell{"", true, v.is_number() ? v.get<int64_t>() : 0};
}
Cell blankZero(const Json& v) {
  int64_t n = v.is_number() ? v.get<int64_t>() : 0;
  return n == 0 ? txt("") : Cell{"", true, n};
}

void section(Table& t, const std::string& title, const Json& lines, const std::string& totalLabel,
             const Json& total) {
  t.rows.push_back({{txt(title), txt("")}, true});
  for (const auto& l : lines) {
    t.rows.push_back(
        {{txt("    " + l.value("code", std::string()) + " " + l.value("name", std::string())),
          amt(l["amount"])},
         false});
  }
  t.rows.push_back({{txt(totalLabel), amt(total)}, true});
}

}  // namespace

bool isReport(const std::string& id) {
  return id == "trial-balance" || id == "profit-and-loss" || id == "balance-sheet" ||
         id == "general-ledger" || id == "aging/receivables" || id == "aging/payables";
}

Json runReport(sql::Conn& c, const std::string& id, const ReportParams& params) {
  if (id == "trial-balance" || id == "profit-and-loss" || id == "balance-sheet" ||
      id == "general-ledger") {
    journal_index::settle(c);
  }
  if (id == "trial-balance") return trialBalance(c, params);
  if (id == "profit-and-loss") return profitAndLoss(c, params);
  if (id == "balance-sheet") return balanceSheet(c, params);
  if (id == "general-ledger") return generalLedger(c, params);
  if (id == "aging/receivables") return aging(c, params, true);
  if (id == "aging/payables") return aging(c, params, false);
  notFound("There is no such report.");
}

Table reportTable(const std::string& id, const Json& r, const std::string& companyName) {
  Table t;
  t.currency = r.value("currency", std::string());
  std::string co = companyName.empty() ? "" : companyName + " · ";
  if (id == "trial-balance") {
    t.title = "Trial balance";
    t.subtitle = co + "As at " + r.value("as_of", std::string()) + " · " + t.currency;
    t.columns = {"Code", "Account", "Debit", "Credit"};
    t.numeric = {false, false, true, true};
    for (const auto& row : r["rows"]) {
      t.rows.push_back(
          {{txt(row.value("code", std::string())), txt(row.value("name", std::string())),
            blankZero(row["debit"]), blankZero(row["credit"])},
           false});
    }
    t.rows.push_back(
        {{txt("Total"), txt(""), amt(r["total_debit"]), amt(r["total_credit"])}, true});
  } else if (id == "profit-and-loss") {
    t.title = "Profit & loss";
    t.subtitle = co + r.value("from", std::string()) + " to " + r.value("to", std::string()) +
                 " · " + t.currency;
    t.columns = {"Account", "Amount"};
    t.numeric = {false, true};
    section(t, "Income", r["income"], "Total income", r["total_income"]);
    if (!r["cost_of_sales"].empty()) {
      section(t, "Cost of sales", r["cost_of_sales"], "Total cost of sales",
              r["total_cost_of_sales"]);
    }
    t.rows.push_back({{txt("Gross profit"), amt(r["gross_profit"])}, true});
    section(t, "Expenses", r["expenses"], "Total expenses", r["total_expenses"]);
    bool loss = r["net_profit"].get<int64_t>() < 0;
    t.rows.push_back({{txt(loss ? "Net loss" : "Net profit"), amt(r["net_profit"])}, true});
  } else if (id == "balance-sheet") {
    t.title = "Balance sheet";
    t.subtitle = co + "As at " + r.value("as_of", std::string()) + " · " + t.currency;
    t.columns = {"Account", "Amount"};
    t.numeric = {false, true};
    section(t, "Assets", r["assets"], "Total assets", r["total_assets"]);
    section(t, "Liabilities", r["liabilities"], "Total liabilities", r["total_liabilities"]);
    t.rows.push_back({{txt("Equity"), txt("")}, true});
    for (const auto& l : r["equity"]) {
      t.rows.push_back(
          {{txt("    " + l.value("code", std::string()) + " " + l.value("name", std::string())),
            amt(l["amount"])},
           false});
    }
    t.rows.push_back(
        {{txt("    Current earnings (not yet closed)"), amt(r["current_earnings"])}, false});
    t.rows.push_back({{txt("Total equity"), amt(r["total_equity"])}, true});
    t.rows.push_back(
        {{txt("Total liabilities and equity"),
          amt(r["total_liabilities"].get<int64_t>() + r["total_equity"].get<int64_t>())},
         true});
  } else if (id == "general-ledger") {
    t.title = "General ledger";
    t.subtitle = co + r.value("from", std::string()) + " to " + r.value("to", std::string()) +
                 " · " + t.currency;
    t.columns = {"Date", "Reference", "Description", "Debit", "Credit", "Balance"};
    t.numeric = {false, false, false, true, true, true};
    t.rows.push_back({{txt(r.value("from", std::string())), txt(""), txt("Opening balance"),
                       txt(""), txt(""), amt(r["opening"])},
                      true});
    for (const auto& l : r["lines"]) {
      std::string desc = l.value("contact", std::string());
      std::string memo = l.value("memo", std::string());
      if (!memo.empty()) desc = desc.empty() ? memo : desc + " " + memo;
      t.rows.push_back(
          {{txt(l.value("date", std::string())), txt(l.value("reference", std::string())),
            txt(desc), blankZero(l["debit"]), blankZero(l["credit"]), amt(l["balance"])},
           false});
    }
    t.rows.push_back({{txt(r.value("to", std::string())), txt(""),
                       txt("Closing balance (" + r.value("normal", std::string()) + " side)"),
                       amt(r["total_debit"]), amt(r["total_credit"]), amt(r["closing"])},
                      true});
  } else {
    bool rec = r.value("kind", std::string()) == "receivables";
    t.title = rec ? "Receivables aging" : "Payables aging";
    t.subtitle = co + "As at " + r.value("as_of", std::string()) + " · " + t.currency;
    t.columns = {rec ? "Customer" : "Supplier"};
    for (const auto& l : r["labels"]) t.columns.push_back(l.get<std::string>());
    t.columns.push_back("Total");
    t.numeric = {false, true, true, true, true, true, true};
    auto bucketOf = [](int64_t days) {
      return days <= 0 ? 0 : days <= 30 ? 1 : days <= 60 ? 2 : days <= 90 ? 3 : 4;
    };
    for (const auto& row : r["rows"]) {
      TableRow head{{txt(row.value("name", std::string()))}, true};
      for (const auto& b : row["buckets"]) head.cells.push_back(blankZero(b));
      head.cells.push_back(amt(row["total"]));
      t.rows.push_back(head);
      for (const auto& d : row["documents"]) {
        bool payment = d.value("type", std::string()) == "payment";
        TableRow dr{
            {txt("    " + d.value("number", std::string()) +
                 (payment ? " unapplied, paid " : " due ") + d.value("due_date", std::string()))},
            false};
        int b = bucketOf(d["days_overdue"].get<int64_t>());
        for (int i = 0; i < 5; ++i) dr.cells.push_back(i == b ? amt(d["outstanding"]) : txt(""));
        dr.cells.push_back(amt(d["outstanding"]));
        t.rows.push_back(dr);
      }
    }
    TableRow total{{txt("Total")}, true};
    for (const auto& b : r["buckets"]) total.cells.push_back(blankZero(b));
    total.cells.push_back(amt(r["total"]));
    t.rows.push_back(total);
  }
  return t;
}

}  // namespace corb::server::books
