// The kinds of import: their columns, required columns, permissions and templates.
#include "import/importer.h"
#include "import/plan.h"

namespace corb::server::importer {
namespace {

// Holds one table of the import kinds and answers from it whether a kind is known, which
// permission it needs and what its template looks like. The table is built on first use and not
// changed afterwards, so the pointers importKindOf hands out stay valid while the program runs.
// The other functions go through that lookup, and an unknown kind gives null, false or an empty
// string instead of an error.
const std::vector<ImportKind>& importKinds() {
  static const std::vector<ImportKind> s = {
      {"contacts",
       "contacts.create",
       {"kind", "name", "email", "phone", "address", "tax_id", "default_currency",
        "payment_terms_days", "is_active"},
       {"kind", "name"}},
      {"items",
       "items.create",
       {"sku", "name", "type", "unit_price", "unit_cost", "income_account", "expense_account",
        "default_tax_rate", "is_active"},
       {"name"}},
      {"accounts",
       "accounts.create",
       {"code", "name", "type", "subtype", "parent", "is_active"},
       {"code", "name", "type"}},
      {"tax-rates",
       "tax_rates.create",
       {"name", "rate_percent", "sales_account", "purchase_account", "is_active"},
       {"name", "rate_percent"}},
      {"opening-balances", "posting.post", {"account_code", "debit", "credit"}, {"account_code"}},
  };
  return s;
}
}  // namespace

const ImportKind* importKindOf(std::string_view kind) {
  for (const auto& s : importKinds())
    if (s.kind == kind) return &s;
  return nullptr;
}

bool knownKind(std::string_view kind) {
  return importKindOf(kind) != nullptr;
}

std::string permissionFor(std::string_view kind) {
  const ImportKind* s = importKindOf(kind);
  return s ? s->permission : "";
}

std::string templateCsv(std::string_view kind) {
  const ImportKind* s = importKindOf(kind);
  if (!s) return "";
  // A byte-order mark so that spreadsheet programs open the file as UTF-8.
  std::string out = "\xEF\xBB\xBF";
  // The comma goes before a column, except the first, so opening-balances gives
  // account_code,debit,credit with none at the end.
  for (size_t i = 0; i < s->columns.size(); ++i) out += (i ? "," : "") + s->columns[i];
  return out + "\r\n";
}

}  // namespace corb::server::importer
