// Statement lines as stored for reconciliation: reading them and their answer.
#include <optional>

#include "bank/reconcile_parts.h"
#include "books/money.h"
#include "db/check.h"

namespace corb::server::bank {

// Reads by position, so the order here must match the column list in kLineColumns; a column added
// in the middle there shifts every field after it.
Line lineFromRow(const sql::Row& r) {
  return {r.text(0), r.text(1), r.text(2), r.text(3), r.i64(4), r.text(5)};
}

// An empty reconciliation_id marks a line as open. Lines of the same date fall back to created_at
// and then id, which keeps the order the same from one call to the next.
std::vector<Line> openLines(sql::Conn& c, const std::string& accountId) {
  std::vector<Line> out;
  check(c.query(
      std::string(kLineColumns) +
          "WHERE account_id = ? AND reconciliation_id = '' ORDER BY txn_date, created_at, id",
      {accountId}, [&](const sql::Row& r) { out.push_back(lineFromRow(r)); }));
  return out;
}

Line requireLine(sql::Conn& c, const std::string& lineId) {
  std::optional<Line> line;
  check(c.query(std::string(kLineColumns) + "WHERE id = ?", {lineId},
                [&](const sql::Row& r) { line = lineFromRow(r); }));
  if (!line) books::notFound("Statement line not found.");
  return *line;
}

// Answers an empty string for an unknown line, where requireLine refuses with a 404.
std::string accountOfLine(sql::Conn& c, const std::string& lineId) {
  std::string account;
  check(c.query("SELECT account_id FROM bank_lines WHERE id = ?", {lineId},
                [&](const sql::Row& r) { account = r.text(0); }));
  return account;
}

// The amount leaves as a money object in the given currency, since a stored line holds only minor
// units.
Json lineJson(const Line& l, const std::string& currency) {
  return {{"id", l.id},
          {"date", l.date},
          {"description", l.description},
          {"reference", l.reference},
          {"amount", money::make(l.amount, currency)}};
}

}  // namespace corb::server::bank
