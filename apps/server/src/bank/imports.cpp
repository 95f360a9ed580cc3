/*
 * Moves parsed bank statements into the database and out again. An import is first checked for
 * errors and currency, then recorded, and its lines are added against that record unless they are
 * already stored; the tallies are written last. Listing and removal share one query that counts an
 * import's lines as they stand, and removal uses those counts to decide whether it may go ahead.
 * Column mappings are kept as JSON per account and checked again when read. No function here
 * begins a transaction, so the several writes of an import or a removal stand or fall together
 * only if the caller holds one.
 */
#include "bank/imports.h"

#include <map>
#include <tuple>

#include "books/chart.h"
#include "books/errors.h"
#include "corb/ids.h"
#include "corb/timefmt.h"
#include "db/check.h"
#include "db/store.h"

namespace corb::server::bank {

using books::FieldErrors;

Json requireBankAccount(sql::Conn& c, const std::string& accountId) {
  // An unusable id is answered as an error on the account_id field, without a lookup.
  if (accountId.empty() || accountId.size() > 64) {
    FieldErrors errs;
    errs.add("account_id", "Choose a bank account.");
    errs.throwIfAny();
  }
  auto account = store::live(c, "accounts", accountId);
  // The account is dereferenced right after this, so notFound has to leave by throwing.
  if (!account) books::notFound("Bank account not found.");
  if (account->value("subtype", std::string()) != "bank") {
    books::unprocessable("NOT_A_BANK_ACCOUNT",
                         "\"" + account->value("name", std::string()) +
                             "\" is not a bank account. Choose an account of the bank type.");
  }
  return *account;
}

// Takes no account because all bank accounts share the currency of the books.
std::string accountCurrency(sql::Conn& c) {
  return books::baseCurrency(c);
}

// Empty both when nothing is stored and when the stored text no longer passes mappingFromJson, so
// callers treat an outdated mapping like none.
std::optional<CsvMapping> storedMapping(sql::Conn& c, const std::string& accountId) {
  std::optional<CsvMapping> out;
  check(c.query("SELECT mapping FROM bank_csv_mappings WHERE account_id = ?", {accountId},
                [&](const sql::Row& r) {
                  Json errors = Json::object();
                  // The last argument turns parse exceptions off; broken JSON comes back as a
                  // discarded value, which the next line drops.
                  Json j = Json::parse(r.text(0), nullptr, false);
                  if (j.is_discarded() || !j.is_object()) return;
                  CsvMapping m = mappingFromJson(j, errors);
                  if (errors.empty()) out = m;
                }));
  return out;
}

// Keeps one row per account: a second store replaces the mapping and its time. The mapping is not
// checked here, and one that is invalid would be written but read back as none.
void storeMapping(sql::Conn& c, const std::string& accountId, const CsvMapping& m) {
  check(
      c.exec("INSERT INTO bank_csv_mappings(account_id, mapping, updated_at) VALUES(?, ?, ?) "
             "ON CONFLICT(account_id) DO UPDATE SET mapping = excluded.mapping, "
             "updated_at = excluded.updated_at",
             {accountId, mappingToJson(m).dump(), utcText(nowUnix())}));
}

Json importLines(sql::Conn& c, const ImportRequest& r, const ParsedStatement& parsed) {
  if (!parsed.errors.empty()) {
    Json details = Json::object();
    // Each problem gets its own key, file.0, file.1 and so on, while the message itself carries
    // only the first.
    for (size_t i = 0; i < parsed.errors.size(); ++i)
      details["file." + std::to_string(i)] = parsed.errors[i];
    throw books::DomainError(books::Refused::Rule, "BAD_STATEMENT_FILE",
                             "Nothing was imported. " + parsed.errors.front(), details);
  }
  std::string currency = accountCurrency(c);
  // A statement that names no currency is taken to be in the account's; parseCsv sets none.
  if (!parsed.currency.empty() && parsed.currency != currency) {
    books::unprocessable("WRONG_CURRENCY", "Nothing was imported. The statement is in " +
                                               parsed.currency + " but the account is in " +
                                               currency + ".");
  }
  // Lines without the bank's id already stored, counted by date, amount and description.
  using Key = std::tuple<std::string, int64_t, std::string>;
  // Read before any insert, so lines added by this import do not count as stored earlier.
  std::map<Key, int64_t> storedCounts;
  check(
      c.query("SELECT txn_date, amount, description FROM bank_lines WHERE account_id = ? AND "
              "bank_txn_id = ''",
              {r.accountId}, [&](const sql::Row& row) {
                ++storedCounts[{row.text(0), row.i64(1), row.text(2)}];
              }));
  std::string importId = ids::New();
  std::string now = utcText(nowUnix());
  // Written with zero tallies because the lines below carry its id; the real numbers are known
  // only after the loop.
  check(
      c.exec("INSERT INTO bank_imports(id, account_id, file_name, format, added, skipped, user_id, "
             "created_at) VALUES(?, ?, ?, ?, 0, 0, ?, ?)",
             {importId, r.accountId, r.fileName.substr(0, 200), r.format, r.userId, now}));
  int64_t added = 0, skipped = 0;
  std::map<Key, int64_t> seenInFile;
  for (const auto& line : parsed.lines) {
    bool duplicate = false;
    if (!line.bankTxnId.empty()) {
      bool found = false;
      // Asked afresh for every line, so it also sees lines inserted earlier in this loop: an id
      // repeated within the file is added once.
      check(c.query("SELECT 1 FROM bank_lines WHERE account_id = ? AND bank_txn_id = ? LIMIT 1",
                    {r.accountId, line.bankTxnId}, [&](const sql::Row&) { found = true; }));
      duplicate = found;
    } else {
      Key key{line.date, line.amount, line.description};
      // The nth equal line in the file is a duplicate while n is within the stored count. With two
      // stored and three in the file, the first two are skipped and the third is added.
      int64_t n = ++seenInFile[key];
      auto it = storedCounts.find(key);
      duplicate = it != storedCounts.end() && n <= it->second;
    }
    if (duplicate) {
      ++skipped;
      continue;
    }
    check(
        c.exec("INSERT INTO bank_lines(id, account_id, txn_date, description, reference, amount, "
               "bank_txn_id, import_id, created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {ids::New(), r.accountId, line.date, line.description, line.reference, line.amount,
                line.bankTxnId, importId, now}));
    ++added;
  }
  check(c.exec("UPDATE bank_imports SET added = ?, skipped = ? WHERE id = ?",
               {added, skipped, importId}));
  return {
      {"import_id", importId}, {"added", added}, {"skipped", skipped}, {"ignored", parsed.ignored}};
}

namespace {

// Per import: how many of its lines remain, are matched, and are cleared by a reconciliation.
constexpr const char* kImportColumns =
    "SELECT i.id, i.account_id, i.file_name, i.format, i.added, i.skipped, i.created_at, "
    "(SELECT count(*) FROM bank_lines l WHERE l.import_id = i.id), "
    "(SELECT count(DISTINCT m.line_id) FROM bank_matches m JOIN bank_lines l ON l.id = m.line_id "
    "WHERE l.import_id = i.id), "
    "(SELECT count(*) FROM bank_lines l WHERE l.import_id = i.id AND l.reconciliation_id <> '') "
    "FROM bank_imports i ";

// Reads by position, so the order must follow the select list of kImportColumns. The added figure
// is fixed at import time, while lines is counted anew.
Json importOf(const sql::Row& r) {
  return {{"id", r.text(0)},         {"account_id", r.text(1)}, {"file_name", r.text(2)},
          {"format", r.text(3)},     {"added", r.i64(4)},       {"skipped", r.i64(5)},
          {"created_at", r.text(6)}, {"lines", r.i64(7)},       {"matched", r.i64(8)},
          {"reconciled", r.i64(9)}};
}

}  // namespace

Json listImports(sql::Conn& c, const std::string& accountId) {
  requireBankAccount(c, accountId);
  Json out = Json::array();
  // The rowid settles the order of imports that carry the same created_at.
  check(c.query(std::string(kImportColumns) +
                    "WHERE i.account_id = ? ORDER BY i.created_at DESC, i.rowid DESC LIMIT 20",
                {accountId}, [&](const sql::Row& r) { out.push_back(importOf(r)); }));
  return out;
}

Json removeImport(sql::Conn& c, const std::string& importId) {
  std::optional<Json> found;
  // An empty or over-long id skips the query and ends as not found.
  if (!importId.empty() && importId.size() <= 64) {
    check(c.query(std::string(kImportColumns) + "WHERE i.id = ?", {importId},
                  [&](const sql::Row& r) { found = importOf(r); }));
  }
  if (!found) books::notFound("Statement import not found.");
  const Json& imp = *found;
  // Both refusals must throw, since the deletes follow directly. The reconciliation is tested
  // first, so when both apply the user is told of that one.
  if (imp["reconciled"].get<int64_t>() > 0) {
    books::conflict("IMPORT_RECONCILED",
                    "Lines of this statement are in a finished reconciliation. Undo that "
                    "reconciliation first.");
  }
  if (imp["matched"].get<int64_t>() > 0) {
    books::conflict("IMPORT_MATCHED",
                    "Lines of this statement are matched to movements in the books. Remove those "
                    "matches first.");
  }
  // Lines go before the import record they refer to.
  check(c.exec("DELETE FROM bank_lines WHERE import_id = ?", {importId}));
  check(c.exec("DELETE FROM bank_imports WHERE id = ?", {importId}));
  // These values were read before the deletes, so removed is the number of lines there were.
  return {{"id", importId},
          {"account_id", imp["account_id"]},
          {"file_name", imp["file_name"]},
          {"removed", imp["lines"]}};
}

}  // namespace corb::server::bank
