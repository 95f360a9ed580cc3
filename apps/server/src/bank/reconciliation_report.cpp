// The reconciliation report: cleared lines and movements outstanding at the statement date, and
// its layout as a table for files.
#include <set>

#include "bank/imports.h"
#include "bank/reconcile_parts.h"
#include "books/money.h"
#include "db/check.h"
#include "db/store.h"

namespace corb::server::bank {

// Loads the reconciliation first, because the account and the statement date that bound the
// outstanding items come from it. The answer is plain JSON, which reportTable lays out without
// reading the database again.
Json report(sql::Conn& c, const std::string& reconciliationId) {
  Json rec = reconciliationJson(c, reconciliationId);
  std::string accountId = rec["account_id"];
  std::string currency = accountCurrency(c);
  std::string statementDate = rec["statement_date"];
  // The account may no longer be live; the report is still built then, with an empty account name.
  auto account = store::live(c, "accounts", accountId);
  Json cleared = Json::array();
  int64_t clearedTotal = 0;
  check(c.query(std::string(kLineColumns) + "WHERE reconciliation_id = ? ORDER BY txn_date, id",
                {reconciliationId}, [&](const sql::Row& r) {
                  Line l = lineFromRow(r);
                  // The total is summed from the stored minor units, before lineJson turns each
                  // amount into a money object.
                  clearedTotal += l.amount;
                  cleared.push_back(lineJson(l, currency));
                }));
  // Outstanding at the statement date: movements up to it that no reconciliation up to this one
  // cleared (cheques not yet presented, deposits in transit).
  std::set<std::string> earlierOrThis;
  // Undone reconciliations stay out of this set, so a movement that still carries the id of one
  // counts as outstanding.
  check(c.query(
      "SELECT id FROM bank_reconciliations WHERE account_id = ? AND undone_at IS NULL "
      "AND statement_date <= ?",
      {accountId, statementDate}, [&](const sql::Row& r) { earlierOrThis.insert(r.text(0)); }));
  Json outstanding = Json::array();
  int64_t outstandingTotal = 0;
  for (const auto& m : movements(c, accountId, false)) {
    // Dates compare as text, which follows the calendar as long as both are YYYY-MM-DD.
    if (m.date > statementDate) continue;
    // A movement cleared by a later reconciliation was still open at this date. With a statement
    // of 2024-03-31, a cheque dated 2024-03-28 and cleared on the 2024-04-30 statement is listed
    // here as outstanding, so an old report keeps its meaning after newer statements are
    // reconciled.
    if (!m.reconciliationId.empty() && earlierOrThis.count(m.reconciliationId)) continue;
    outstandingTotal += m.amount;
    outstanding.push_back(movementJson(m, currency));
  }
  return {{"reconciliation", rec},
          {"account",
           {{"id", accountId},
            {"name", account ? account->value("name", std::string()) : std::string()}}},
          {"currency", currency},
          {"statement_date", statementDate},
          {"opening_balance", rec["opening_balance"]},
          {"cleared", cleared},
          {"cleared_total", money::make(clearedTotal, currency)},
          {"closing_balance", rec["closing_balance"]},
          {"outstanding", outstanding},
          {"outstanding_total", money::make(outstandingTotal, currency)}};
}

// Expects the object report returns. Rows go in reading order: opening balance, cleared items and
// their total, closing balance, then outstanding items and theirs. Each row has four cells to
// match the four columns.
books::Table reportTable(const Json& r, const std::string& companyName) {
  books::Table t;
  std::string currency = r.value("currency", std::string());
  t.title = "Bank Reconciliation";
  t.subtitle = companyName + " · " + r["account"].value("name", std::string()) +
               " · Statement date " + r.value("statement_date", std::string());
  t.currency = currency;
  t.columns = {"Date", "Description", "Reference", "Amount"};
  t.numeric = {false, false, false, true};
  // An amount that can't be read as money falls back to a default Value, so one bad member doesn't
  // stop the table.
  auto amount = [](const Json& m) { return money::read(m).value_or(money::Value{}).amount; };
  auto money = [&](const std::string& label, const Json& value, bool bold) {
    books::TableRow row;
    // The amount cell has empty text and carries its value as a number, matching the true in
    // t.numeric for the fourth column.
    row.cells = {{label}, {""}, {""}, {"", true, amount(value)}};
    row.bold = bold;
    t.rows.push_back(row);
  };
  auto heading = [&](const std::string& label) {
    books::TableRow row;
    row.cells = {{label}, {""}, {""}, {""}};
    row.bold = true;
    t.rows.push_back(row);
  };
  money("Opening balance", r["opening_balance"], true);
  heading("Cleared items");
  for (const auto& l : r["cleared"]) {
    t.rows.push_back({{{l.value("date", std::string())},
                       {l.value("description", std::string())},
                       {l.value("reference", std::string())},
                       {"", true, amount(l["amount"])}},
                      false});
  }
  money("Total cleared", r["cleared_total"], true);
  money("Closing balance", r["closing_balance"], true);
  heading("Outstanding items");
  for (const auto& m : r["outstanding"]) {
    // Movements keep their text under memo where statement lines use description; both land in the
    // Description column.
    std::string what = m.value("memo", std::string());
    t.rows.push_back({{{m.value("date", std::string())},
                       {what},
                       {m.value("reference", std::string())},
                       {"", true, amount(m["amount"])}},
                      false});
  }
  money("Total outstanding", r["outstanding_total"], true);
  return t;
}

}  // namespace corb::server::bank
