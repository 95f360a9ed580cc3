// Refusals of changes to reconciled movements: voids of documents whose entry is reconciled,
// and pushed changes to reconciled hand-keyed journal entries and their lines.
#include "bank/reconcile.h"
#include "books/errors.h"
#include "db/check.h"
#include "db/store.h"
#include "values.h"

namespace corb::server::bank {

// The entry id is looked up in bank_reconciled, and the joined reconciliation supplies the
// statement date for the message. One row is enough, since a single reconciled line of the entry
// already blocks the change.
void refuseIfReconciled(sql::Conn& c, const std::string& entryId, const std::string& what) {
  if (entryId.empty()) return;
  std::string statementDate;
  check(
      c.query("SELECT r.statement_date FROM bank_reconciled b JOIN bank_reconciliations r "
              "ON r.id = b.reconciliation_id WHERE b.entry_id = ? LIMIT 1",
              {entryId}, [&](const sql::Row& r) { statementDate = r.text(0); }));
  // The date doubles as the found flag: it stays empty when no row matched, and the change goes
  // on.
  if (statementDate.empty()) return;
  books::conflict("RECONCILED", what + " is reconciled with the bank statement of " +
                                    statementDate +
                                    ". Undo that reconciliation before you change or void it.");
}

void refuseChangeToReconciled(sql::Conn& c, const std::string& model, const std::string& id,
                              const Json& data) {
  if (model == "journal_entries") {
    refuseIfReconciled(c, id, "This journal entry");
  } else if (model == "journal_lines") {
    // A line is checked against the entry it is stored under and then against the entry the pushed
    // data names, so it can be moved neither out of a reconciled entry nor into one. A new line
    // has no stored entry, and data without journal_entry_id skips the second check.
    if (auto before = store::find(c, model, id)) {
      refuseIfReconciled(c, before->data.value("journal_entry_id", std::string()),
                         "This journal entry");
    }
    if (const Json* e = member(data, "journal_entry_id"); e && e->is_string()) {
      refuseIfReconciled(c, e->get<std::string>(), "This journal entry");
    }
  }
}

}  // namespace corb::server::bank
