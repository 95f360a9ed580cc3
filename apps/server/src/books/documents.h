// The four posted documents (invoices, bills, expenses, payments): drafts, numbering, totals,
// posting to the journal, voiding with a reversing entry, and payment allocations.
#pragma once

#include <string>

#include "corb/json.h"
#include "corb/sqlite.h"

namespace corb::server::books {

struct DocKind {
  std::string path;       // "invoices": the model and the request path segment
  std::string lineModel;  // "invoice_lines", or "" for expenses
  std::string lineKey;    // "invoice_id"
  std::string display;    // "Invoice"
  std::string prefix;     // "INV"
};

const DocKind* docKind(const std::string& path);
const DocKind& invoicesKind();
const DocKind& billsKind();
const DocKind& expensesKind();
const DocKind& paymentsKind();

// The document with its lines as `items`; 404 when absent.
Json readDocument(sql::Conn& c, const DocKind& k, const std::string& id);

// Creates (id empty) or updates a draft from a request body; numbers it on first save.
Json saveDraft(sql::Conn& c, const DocKind& k, const std::string& id, const Json& body,
               const std::string& userId);
Json postDocument(sql::Conn& c, const DocKind& k, const std::string& id, const std::string& userId);
Json voidDocument(sql::Conn& c, const DocKind& k, const std::string& id, const std::string& date,
                  const std::string& reason, const std::string& userId);
void deleteDraft(sql::Conn& c, const DocKind& k, const std::string& id);

// Recomputes a draft's totals after its lines changed through synchronisation.
void recomputeDraft(sql::Conn& c, const DocKind& k, const std::string& id);

// The totals of lines ({quantity, unit_price, tax_rate_id}) in a currency.
struct Totals {
  int64_t subtotal = 0;
  int64_t tax = 0;
  int64_t total = 0;
};

}  // namespace corb::server::books
