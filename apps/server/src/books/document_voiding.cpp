// Voiding a posted document with a reversing entry, and taking a voided payment off the
// documents it settled.
#include "bank/reconcile.h"
#include "books/chart.h"
#include "books/dates.h"
#include "books/document_parts.h"
#include "books/ledger.h"
#include "books/money.h"
#include "corb/timefmt.h"
#include "db/check.h"
#include "db/store.h"
#include "values.h"

namespace corb::server::books {

// Every refusal comes before reverseEntry, so a rejected request leaves the ledger and the
// document as they were. Kinds are told apart by address, so k must be the object a kind accessor
// returns, not a copy.
Json voidDocument(sql::Conn& c, const DocKind& k, const std::string& id, const std::string& date,
                  const std::string& reason, const std::string& userId) {
  auto found = store::live(c, k.path, id);
  if (!found) notFound(k.display + " not found.");
  Json doc = *found;
  std::string status = doc.value("status", std::string("draft"));
  if (status == "void") conflict("DOCUMENT_VOID", k.display + " is already void");
  if (status != "posted") {
    conflict("NOT_POSTED", "Only posted documents can be voided. Delete a draft instead.");
  }
  std::string when = date.empty() ? dates::today() : date;
  if (!dates::parse(when)) {
    FieldErrors errs;
    errs.add("date", "Enter the date as YYYY-MM-DD.");
    errs.throwIfAny();
  }
  // Cutting to ten characters leaves plain YYYY-MM-DD text, which sorts in date order and so can
  // be compared as a string below.
  when = when.substr(0, 10);
  if (when < doc.value("txn_date", std::string())) {
    FieldErrors errs;
    errs.add("date", "The reversal date cannot be before the document's date.");
    errs.throwIfAny();
  }
  if (reason.size() > 1000) {
    FieldErrors errs;
    errs.add("reason", "Use at most 1000 characters.");
    errs.throwIfAny();
  }
  // The period that must be open is the one the reversal falls in, not the one the document was
  // posted in.
  checkPeriodOpen(c, when);
  bank::refuseIfReconciled(c, doc.value("journal_entry_id", std::string()),
                           k.display + " " + doc.value("number", std::string()));
  if (&k == &invoicesKind() || &k == &billsKind()) {
    bool applied = false;
    std::string docType = &k == &billsKind() ? "bill" : "invoice";
    // Only allocations whose parent payment is posted count. A draft or void payment that names
    // this document does not block the void.
    check(c.query(
        "SELECT 1 FROM records a JOIN records p ON p.model = 'payments' AND p.id = a.parent_id "
        "WHERE a.model = 'payment_allocations' AND a.deleted = 0 AND p.deleted = 0 "
        "AND json_extract(a.data, '$.document_id') = ? "
        "AND json_extract(a.data, '$.document_type') = ? "
        "AND json_extract(p.data, '$.status') = 'posted' LIMIT 1",
        {id, docType}, [&](const sql::Row&) { applied = true; }));
    if (applied) {
      conflict("PAYMENTS_APPLIED",
               "This " + lowerName(k) + " has payments applied to it. Void those payments first.");
    }
  }
  std::string memo = "Void of " + k.display + " " + doc.value("number", std::string()) +
                     (reason.empty() ? "" : ": " + reason);
  doc["void_entry_id"] = reverseEntry(c, doc.value("journal_entry_id", std::string()), when, memo);
  if (&k == &paymentsKind()) {
    std::string model = doc.value("kind", std::string()) == "made" ? "bills" : "invoices";
    // Negating each allocation undoes what posting added: one of 300 lowers the target's paid by
    // 300 and raises its outstanding by 300. This must happen once per payment, which the status
    // check at the top ensures.
    for (const auto& a : store::children(c, "payment_allocations", id)) {
      applyToDocument(c, model, text(a, "document_id"), -amountOf(a, "amount"));
    }
  } else if (&k != &expensesKind()) {
    // A void invoice or bill is no longer owed, so nothing stays outstanding. Expenses are left
    // out because they are not settled by payments.
    doc["outstanding"] = money::make(0, doc.value("currency", std::string()));
  }
  doc["status"] = "void";
  doc["voided_at"] = utcText(nowUnix());
  doc["void_date"] = when;
  doc["void_reason"] = reason;
  doc["voided_by"] = userId;
  store::put(c, k.path, doc);
  return readDocument(c, k, id);
}

}  // namespace corb::server::books
