// Import of master data and opening balances from CSV files: a check that reads every row and
// reports problems per row and column, then the import itself, in one transaction. Rows that are
// already in the books are skipped (contacts by name and type, items by SKU, accounts by code,
// tax rates by name); opening balances are posted once, as one balanced journal entry.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "corb/json.h"
#include "corb/sqlite.h"

namespace corb::server::importer {

constexpr size_t kMaxRows = 5000;
constexpr size_t kMaxBytes = 2 * 1024 * 1024;

// "contacts", "items", "accounts", "tax-rates", "opening-balances".
bool knownKind(std::string_view kind);
// The permission an import of the kind needs.
std::string permissionFor(std::string_view kind);
// The header row (and line end) of the kind's template.
std::string templateCsv(std::string_view kind);

struct Request {
  std::string kind;
  std::string csv;
  bool apply = false;       // "import"; otherwise a check that writes nothing
  bool skipErrors = false;  // import the good rows even when others have problems
  std::string date;         // opening balances: the day they are as at (checked by the caller)
  std::string userId;
};

// The result: total, valid, skipped, applied, errors[{row, field, message}], warnings, preview.
// Writes (inside the caller's transaction) only when the request applies and the rows allow it.
Json run(sql::Conn& c, const Request& request);

}  // namespace corb::server::importer
