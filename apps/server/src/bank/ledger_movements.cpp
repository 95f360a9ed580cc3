// The ledger side of a bank account: its movements (journal lines on the account) and their
// answer.
#include "bank/reconcile_parts.h"
#include "books/money.h"
#include "db/check.h"

namespace corb::server::bank {

// Lists the account's movements by date, with debit less credit as the amount, so money in is
// positive as on statement lines. An entry that was reversed and the entry reversing it are both
// left out, since together they cancel.
std::vector<Movement> movements(sql::Conn& c, const std::string& accountId, bool openOnly) {
  std::vector<Movement> out;
  // The reversed list must hold no NULL, because NOT IN against a NULL is never true and would
  // drop every movement; its last condition sees to that. Contacts are joined without a deleted
  // test, so a removed contact still gives its name.
  std::string sql =
      "WITH reversed AS (SELECT json_extract(data, '$.reverses_id') AS id FROM records "
      "WHERE model = 'journal_entries' AND deleted = 0 "
      "AND COALESCE(json_extract(data, '$.reverses_id'), '') <> '') "
      "SELECT l.id, e.id, COALESCE(json_extract(e.data, '$.entry_date'), ''), "
      "COALESCE(json_extract(l.data, '$.debit.amount'), 0) - "
      "COALESCE(json_extract(l.data, '$.credit.amount'), 0), "
      "COALESCE(json_extract(e.data, '$.reference'), ''), "
      "COALESCE(json_extract(e.data, '$.memo'), ''), "
      "COALESCE(json_extract(e.data, '$.source_type'), ''), "
      "COALESCE(json_extract(e.data, '$.source_id'), ''), "
      "COALESCE(json_extract(k.data, '$.name'), ''), COALESCE(b.reconciliation_id, '') "
      "FROM records l "
      "JOIN records e ON e.model = 'journal_entries' AND e.deleted = 0 "
      "AND e.id = json_extract(l.data, '$.journal_entry_id') "
      "LEFT JOIN records k ON k.model = 'contacts' AND k.id = json_extract(l.data, '$.contact_id') "
      "LEFT JOIN bank_reconciled b ON b.journal_line_id = l.id "
      "WHERE l.model = 'journal_lines' AND l.deleted = 0 "
      "AND json_extract(l.data, '$.account_id') = ? "
      "AND COALESCE(json_extract(e.data, '$.reverses_id'), '') = '' "
      "AND e.id NOT IN (SELECT id FROM reversed) ";
  // A line is open when the left join finds no bank_reconciled row for it.
  if (openOnly) sql += "AND b.journal_line_id IS NULL ";
  // Column 3 is the entry date; the line id keeps the order of equal dates stable.
  sql += "ORDER BY 3, l.id";
  check(c.query(sql, {accountId}, [&](const sql::Row& r) {
    Movement m;
    m.journalLineId = r.text(0);
    m.entryId = r.text(1);
    m.date = r.text(2).substr(0, 10);
    m.amount = r.i64(3);
    m.reference = r.text(4);
    m.memo = r.text(5);
    m.sourceType = r.text(6);
    m.sourceId = r.text(7);
    m.contact = r.text(8);
    m.reconciliationId = r.text(9);
    // Lines whose debit and credit cancel move no money and are dropped.
    if (m.amount != 0) out.push_back(std::move(m));
  }));
  return out;
}

Json movementJson(const Movement& m, const std::string& currency) {
  return {{"journal_line_id", m.journalLineId},
          {"journal_entry_id", m.entryId},
          {"date", m.date},
          {"amount", money::make(m.amount, currency)},
          {"reference", m.reference},
          {"memo", m.memo},
          {"source_type", m.sourceType},
          {"source_id", m.sourceId},
          {"contact_name", m.contact}};
}

// The map points into ms, so it is valid only while that vector lives and is not resized.
std::map<std::string, const Movement*> indexOf(const std::vector<Movement>& ms) {
  std::map<std::string, const Movement*> out;
  for (const auto& m : ms) out[m.journalLineId] = &m;
  return out;
}

}  // namespace corb::server::bank
