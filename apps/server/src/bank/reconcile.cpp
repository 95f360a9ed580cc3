// Finishing a reconciliation at a statement date and closing balance once the difference is
// zero, undoing the latest one, and listing them.
#include "bank/reconcile.h"

#include "bank/imports.h"
#include "bank/reconcile_parts.h"
#include "books/dates.h"
#include "books/money.h"
#include "corb/ids.h"
#include "corb/timefmt.h"
#include "db/check.h"
#include "values.h"

namespace corb::server::bank {
namespace {

using books::FieldErrors;

// Amounts are signed whole units of the account's currency. The cleared lines are copies, since
// the list they come from ends with tally.
struct Tally {
  int64_t opening = 0;
  int64_t cleared = 0;
  int64_t difference = 0;
  std::vector<std::pair<Line, std::vector<std::string>>> clearedLines;
};

std::string readStatementDate(const Json& body, FieldErrors& errs) {
  const Json* m = member(body, "statement_date");
  // The length test keeps dates in one fixed width, which lets the code below compare them as
  // plain text.
  if (!m || !m->is_string() || m->get<std::string>().size() != 10 ||
      !dates::parse(m->get<std::string>())) {
    errs.add("statement_date", "Enter the statement date as YYYY-MM-DD.");
    return "";
  }
  return m->get<std::string>();
}

// Returns 0 for a missing optional amount and for a bad one alike, so the caller must throw the
// gathered errors before using the result.
int64_t readMoney(const Json& body, const char* key, const std::string& currency, FieldErrors& errs,
                  bool required) {
  const Json* m = member(body, key);
  if (!m || m->is_null()) {
    if (required) errs.add(key, "Enter the amount.");
    return 0;
  }
  std::string why;
  auto v = money::read(*m, &why);
  if (!v) {
    errs.add(key, "The amount " + why + ".");
    return 0;
  }
  if (v->currency != currency) {
    errs.add(key, "Enter the amount in " + currency + ".");
    return 0;
  }
  return v->amount;
}

Tally tally(sql::Conn& c, const std::string& accountId, const std::string& statementDate,
            int64_t closing, int64_t openingGiven) {
  Tally t;
  Latest latest = latestReconciliation(c, accountId);
  // Each reconciliation starts where the last standing one closed. The given opening balance
  // counts only when there is none.
  t.opening = latest.found ? latest.closing : openingGiven;
  // The same date as the last reconciliation is allowed; only an earlier one is refused.
  if (latest.found && statementDate < latest.statementDate) {
    FieldErrors errs;
    errs.add("statement_date", "The statement date cannot be before " + latest.statementDate +
                                   ", the date of the last reconciliation.");
    errs.throwIfAny();
  }
  auto ms = movements(c, accountId, true);
  auto byId = indexOf(ms);
  auto lines = openLines(c, accountId);
  // This is the same test the workspace uses, so a match undone by a voided or edited movement
  // does not count as cleared.
  auto matches = validMatches(c, lines, byId);
  for (const auto& line : lines) {
    // Lines after the statement date stay open for a later reconciliation, even if they are
    // matched.
    if (line.date > statementDate) continue;
    auto it = matches.find(line.id);
    // An unmatched line is not refused here; its amount is simply missing from the total and shows
    // in the difference.
    if (it == matches.end()) continue;
    t.cleared += line.amount;
    t.clearedLines.push_back({line, it->second});
  }
  // With opening 100000, closing 87500 and cleared -12500 the difference is 0. If a line of -2500
  // is still unmatched, cleared is -10000 and the difference is -2500.
  t.difference = closing - t.opening - t.cleared;
  return t;
}

std::string recText(const std::string& statementDate) {
  return "the reconciliation of " + statementDate;
}

}  // namespace

Latest latestReconciliation(sql::Conn& c, const std::string& accountId) {
  Latest l;
  // Undone reconciliations are skipped, so undoing one makes the one before it the latest again.
  // Two may share a statement date, so the finishing time and then the row order settle ties. With
  // no row, found stays unset.
  check(c.query(
      "SELECT id, statement_date, closing_balance FROM bank_reconciliations "
      "WHERE account_id = ? AND undone_at IS NULL ORDER BY statement_date DESC, finished_at DESC, "
      "rowid DESC LIMIT 1",
      {accountId}, [&](const sql::Row& r) {
        l = {r.text(0), r.text(1), r.i64(2), true};
      }));
  return l;
}

Json reconciliationJson(sql::Conn& c, const std::string& id) {
  Json out;
  // The count is taken from the lines as they are now, so an undone reconciliation reports 0
  // cleared lines while its balances remain.
  check(
      c.query("SELECT id, account_id, statement_date, opening_balance, closing_balance, currency, "
              "finished_at, finished_by, COALESCE(undone_at, ''), COALESCE(undone_by, ''), "
              "(SELECT count(*) FROM bank_lines WHERE reconciliation_id = r.id) "
              "FROM bank_reconciliations r WHERE id = ?",
              {id}, [&](const sql::Row& r) {
                std::string cur = r.text(5);
                out = {{"id", r.text(0)},
                       {"account_id", r.text(1)},
                       {"statement_date", r.text(2)},
                       {"opening_balance", money::make(r.i64(3), cur)},
                       {"closing_balance", money::make(r.i64(4), cur)},
                       {"finished_at", r.text(6)},
                       {"finished_by", r.text(7)},
                       {"undone_at", r.text(8).empty() ? Json() : Json(r.text(8))},
                       {"undone_by", r.text(9).empty() ? Json() : Json(r.text(9))},
                       {"cleared_count", r.i64(10)}};
              }));
  if (out.is_null()) books::notFound("Reconciliation not found.");
  return out;
}

// Checks only that the member is a non-empty text of at most 64 bytes, not that such a record
// exists. On failure it records the caller's message and returns an empty id.
std::string readIdMember(const Json& body, const char* key, FieldErrors& errs,
                         const std::string& what) {
  const Json* m = member(body, key);
  if (!m || !m->is_string() || m->get<std::string>().empty() || m->get<std::string>().size() > 64) {
    errs.add(key, what);
    return "";
  }
  return m->get<std::string>();
}

// Uses the same tally as finish but reports a difference instead of refusing it, so it can be
// asked repeatedly while matching goes on.
Json summary(sql::Conn& c, const std::string& accountId, const std::string& statementDate,
             int64_t closingBalance, int64_t openingGiven) {
  requireBankAccount(c, accountId);
  std::string currency = accountCurrency(c);
  Tally t = tally(c, accountId, statementDate, closingBalance, openingGiven);
  return {{"statement_date", statementDate},
          {"opening_balance", money::make(t.opening, currency)},
          {"cleared", money::make(t.cleared, currency)},
          {"cleared_count", static_cast<int64_t>(t.clearedLines.size())},
          {"closing_balance", money::make(closingBalance, currency)},
          {"difference", money::make(t.difference, currency)},
          {"first", !latestReconciliation(c, accountId).found}};
}

Json finish(sql::Conn& c, const Json& body, const std::string& userId) {
  FieldErrors errs;
  std::string accountId = readIdMember(body, "account_id", errs, "Choose a bank account.");
  // Thrown on its own because the amounts can only be checked once the account and its currency
  // are known.
  errs.throwIfAny();
  requireBankAccount(c, accountId);
  std::string currency = accountCurrency(c);
  std::string statementDate = readStatementDate(body, errs);
  int64_t closing = readMoney(body, "closing_balance", currency, errs, true);
  int64_t opening = readMoney(body, "opening_balance", currency, errs, false);
  // The date and both balances are read before this, so problems with any of them are gathered
  // first, and tally never sees their placeholder values.
  errs.throwIfAny();
  Tally t = tally(c, accountId, statementDate, closing, opening);
  if (t.difference != 0) {
    books::unprocessable("NOT_BALANCED", "The difference is " +
                                             money::format(t.difference, currency) +
                                             ". It must be zero to finish the reconciliation.");
  }
  // A closing balance equal to the opening one gives a zero difference with no lines at all, so
  // this needs its own test.
  if (t.clearedLines.empty()) {
    books::unprocessable("NOTHING_CLEARED",
                         "No matched statement lines fall on or before the statement date.");
  }
  std::string id = ids::New();
  // Stores the opening balance tally settled on, not the one in the body, which is ignored after
  // the first reconciliation.
  check(c.exec(
      "INSERT INTO bank_reconciliations(id, account_id, statement_date, opening_balance, "
      "closing_balance, currency, finished_at, finished_by) VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
      {id, accountId, statementDate, t.opening, closing, currency, utcText(nowUnix()), userId}));
  for (const auto& [line, ids] : t.clearedLines) {
    // From here on confirmMatch and removeMatch refuse the line until the reconciliation is
    // undone.
    check(c.exec("UPDATE bank_lines SET reconciliation_id = ? WHERE id = ?", {id, line.id}));
    for (const auto& jl : ids) {
      // The entry id is copied from the match row. The match itself stays in place, so undo has
      // nothing to rebuild.
      check(
          c.exec("INSERT INTO bank_reconciled(journal_line_id, entry_id, reconciliation_id) "
                 "SELECT journal_line_id, entry_id, ? FROM bank_matches WHERE journal_line_id = ?",
                 {id, jl}));
    }
  }
  return reconciliationJson(c, id);
}

Json undo(sql::Conn& c, const std::string& reconciliationId, const std::string& userId) {
  Json rec = reconciliationJson(c, reconciliationId);
  if (!rec["undone_at"].is_null())
    books::conflict("ALREADY_UNDONE", "This reconciliation is already undone.");
  Latest latest = latestReconciliation(c, rec["account_id"].get<std::string>());
  // Each opening balance is the closing balance before it. Undoing one in the middle would leave
  // the later ones resting on a balance no longer agreed.
  if (latest.id != reconciliationId) {
    books::conflict("NOT_LATEST", "Undo " + recText(latest.statementDate) +
                                      " first: reconciliations "
                                      "are undone from the latest back.");
  }
  // Releases the movements, then the lines, then marks the record as undone instead of deleting
  // it. The matches are untouched, so those that still hold count again in the next tally.
  check(c.exec("DELETE FROM bank_reconciled WHERE reconciliation_id = ?", {reconciliationId}));
  check(c.exec("UPDATE bank_lines SET reconciliation_id = '' WHERE reconciliation_id = ?",
               {reconciliationId}));
  check(c.exec("UPDATE bank_reconciliations SET undone_at = ?, undone_by = ? WHERE id = ?",
               {utcText(nowUnix()), userId, reconciliationId}));
  return reconciliationJson(c, reconciliationId);
}

Json listReconciliations(sql::Conn& c, const std::string& accountId) {
  requireBankAccount(c, accountId);
  std::vector<std::string> ids;
  // Undone reconciliations are listed too, newest first, up to 200. The ids are collected first so
  // that the query for each record runs after this one has ended.
  check(
      c.query("SELECT id FROM bank_reconciliations WHERE account_id = ? "
              "ORDER BY statement_date DESC, finished_at DESC, rowid DESC LIMIT 200",
              {accountId}, [&](const sql::Row& r) { ids.push_back(r.text(0)); }));
  Json out = Json::array();
  for (const auto& id : ids) out.push_back(reconciliationJson(c, id));
  return out;
}

}  // namespace corb::server::bank
