// The four document kinds, their line models from the model registry, and their names.
#include "books/document_parts.h"
#include "corb/models.h"

namespace corb::server::books {
namespace {

// A document kind with its line model and the lines' document member from the model registry.
DocKind documentKind(std::string path, std::string display, std::string prefix) {
  DocKind k{.path = std::move(path), .display = std::move(display), .prefix = std::move(prefix)};
  for (const corb::models::Model& m : corb::models::kModels) {
    if (m.parent != k.path) continue;
    k.lineModel = m.name;
    k.lineKey = m.parentKey;
  }
  return k;
}

const DocKind kInvoices = documentKind("invoices", "Invoice", "INV");
const DocKind kBills = documentKind("bills", "Bill", "BILL");
const DocKind kExpenses = documentKind("expenses", "Expense", "EXP");
const DocKind kPayments = documentKind("payments", "Payment", "PAY");

}  // namespace

const DocKind* docKind(const std::string& path) {
  for (const DocKind* k : {&kInvoices, &kBills, &kExpenses, &kPayments})
    if (k->path == path) return k;
  return nullptr;
}
const DocKind& invoicesKind() {
  return kInvoices;
}
const DocKind& billsKind() {
  return kBills;
}
const DocKind& expensesKind() {
  return kExpenses;
}
const DocKind& paymentsKind() {
  return kPayments;
}

std::string lowerName(const DocKind& k) {
  std::string s = k.display;
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch + 32);
  return s;
}

}  // namespace corb::server::books
