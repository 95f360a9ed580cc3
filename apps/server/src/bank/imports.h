// Statement imports into the books' database: the bank accounts that take statements, the CSV
// mapping remembered per account, and the adding of lines with re-imported ones skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bank/statement.h"
#include "corb/json.h"
#include "corb/sqlite.h"

namespace corb::server::bank {

// The live bank account (subtype "bank") with this id; 404 / 422 when it is none.
Json requireBankAccount(sql::Conn& c, const std::string& accountId);
// The currency statements of the account are in (the company's).
std::string accountCurrency(sql::Conn& c);

std::optional<CsvMapping> storedMapping(sql::Conn& c, const std::string& accountId);
void storeMapping(sql::Conn& c, const std::string& accountId, const CsvMapping& m);

struct ImportRequest {
  std::string accountId;
  std::string fileName;
  std::string format;  // "ofx" or "csv"
  std::string userId;
};

// Adds the parsed lines not already stored for the account. A line with the bank's transaction
// id is the same line as a stored one with that id; without one, lines are told apart by date,
// amount and description, counted so that two equal payments on one day both stay. Refuses the
// whole file when it has errors. Answers {import_id, added, skipped, ignored}.
Json importLines(sql::Conn& c, const ImportRequest& r, const ParsedStatement& parsed);

// The account's statement imports, newest first (at most 20): {id, file_name, format, added,
// skipped, created_at, lines, matched, reconciled}, the last three counting its lines as they
// stand now.
Json listImports(sql::Conn& c, const std::string& accountId);

// Takes an imported statement back: its lines and the record of the import. Refused while any
// of its lines is matched to a movement or cleared by a finished reconciliation, so nothing the
// books rely on goes. Answers {id, account_id, file_name, removed}.
Json removeImport(sql::Conn& c, const std::string& importId);

}  // namespace corb::server::bank
