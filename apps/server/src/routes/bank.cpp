// Bank statements and reconciliation: import, matching, movements made from statement lines,
// finishing and undoing reconciliations, and the reconciliation report as JSON, PDF or Excel.
#include <httplib.h>

#include "bank/imports.h"
#include "bank/reconcile.h"
#include "bank/statement.h"
#include "books/chart.h"
#include "books/dates.h"
#include "books/money.h"
#include "db/check.h"
#include "db/store.h"
#include "import/csv.h"
#include "render/pdf.h"
#include "render/xlsx.h"
#include "routes/register.h"

namespace corb::server {
namespace {

// Takes bank statements in, links their lines to movements in the books and reports on finished
// reconciliations. Handlers check a permission first and validate the shape of lists, mappings and
// dates before opening the database. Reads run in db.withConn under check, changes in ctx.write.
// Where a change is audited, the entry comes after ctx.write has returned and uses values the
// callback copied out, so a change that threw leaves no entry. Report files are rendered on the
// job queue, outside the database callback.
constexpr size_t kMaxStatementBytes = 5 * 1024 * 1024;

// A multipart part wins over a parameter of the same name. An absent field and an empty one both
// give an empty string, so callers treat them alike.
std::string formValue(const httplib::Request& req, const std::string& name) {
  if (req.has_file(name)) return req.get_file_value(name).content;
  if (req.has_param(name)) return req.get_param_value(name);
  return "";
}

// Returns the uploaded part by value, name and content together. Both preview and importStatement
// go through here, so the same limits hold for each.
httplib::MultipartFormData statementFile(Ctx& ctx) {
  const auto& req = ctx.req;
  if (!req.is_multipart_form_data() || !req.has_file("file")) {
    badRequest("Send the statement file as multipart form data in a part named \"file\".");
  }
  auto file = req.get_file_value("file");
  // A file of exactly 5,242,880 bytes still passes; one byte more is refused with 413.
  if (file.content.size() > kMaxStatementBytes) {
    throw ApiError(
        413, "FILE_TOO_LARGE",
        "The statement file is larger than 5 MB. Export a shorter period from the bank.");
  }
  // Refused here so that format detection and the parsers get at least one byte.
  if (file.content.empty()) {
    throw books::DomainError(books::Refused::Rule, "BAD_STATEMENT_FILE", "The file is empty.");
  }
  return file;
}

// The currency comes from the connection alone, not from an account, so all bank accounts in the
// same books are read with the same number of digits.
int digitsOf(sql::Conn& c) {
  return money::minorDigits(bank::accountCurrency(c));
}

void workspace(Ctx& ctx) {
  ctx.require("bank.view");
  Json data;
  // The callback reports success itself, so a refusal from the bank code has to arrive as an
  // exception. data is answered only after check has passed.
  check(ctx.db.withConn([&](sql::Conn& c) {
    data = bank::workspace(c, ctx.param("id"));
    return Error{};
  }));
  ctx.ok(std::move(data));
}

void bankAccounts(Ctx& ctx) {
  ctx.require("bank.view");
  Json out = Json::array();
  check(ctx.db.withConn([&](sql::Conn& c) {
    // Loads all accounts and filters here. An account without a subtype counts as not being a bank
    // account.
    for (auto& a : store::all(c, "accounts")) {
      if (a.value("subtype", std::string()) == "bank") out.push_back(std::move(a));
    }
    return Error{};
  }));
  ctx.ok(std::move(out));
}

void getMapping(Ctx& ctx) {
  ctx.require("bank.view");
  Json data;
  check(ctx.db.withConn([&](sql::Conn& c) {
    // Comes first so that an id that is no bank account is refused, not answered as an account
    // without a mapping.
    bank::requireBankAccount(c, ctx.param("id"));
    auto m = bank::storedMapping(c, ctx.param("id"));
    // A null mapping tells the client that none is stored yet; the date formats are sent in both
    // cases.
    data = m ? bank::mappingToJson(*m) : Json();
    return Error{};
  }));
  ctx.ok({{"mapping", data}, {"date_formats", bank::csvDateFormats()}});
}

// Problems are gathered by field name and thrown together, so the user sees them all at once. The
// return is reached only when there were none.
bank::CsvMapping readMapping(const Json& j) {
  Json errors = Json::object();
  bank::CsvMapping m = bank::mappingFromJson(j, errors);
  if (!errors.empty()) {
    books::FieldErrors errs;
    for (auto it = errors.begin(); it != errors.end(); ++it) errs.add(it.key(), it.value());
    errs.throwIfAny();
  }
  return m;
}

void putMapping(Ctx& ctx) {
  ctx.require("bank.import");
  // Read before the write begins, so a bad mapping never opens it.
  bank::CsvMapping m = readMapping(ctx.body());
  ctx.write([&](sql::Conn& c) {
    bank::requireBankAccount(c, ctx.param("id"));
    bank::storeMapping(c, ctx.param("id"), m);
    ctx.ok({{"mapping", bank::mappingToJson(m)}});
  });
}

// The header and first rows of a CSV file, for choosing the mapping.
void preview(Ctx& ctx) {
  ctx.require("bank.import");
  auto file = statementFile(ctx);
  // Tested before the UTF-8 check, which is meant for CSV text only. OFX needs no column mapping,
  // hence the empty lists.
  if (bank::looksLikeOfx(file.content)) {
    ctx.ok({{"format", "ofx"}, {"columns", Json::array()}, {"rows", Json::array()}});
    return;
  }
  if (!csv::validUtf8(file.content)) {
    books::unprocessable("BAD_STATEMENT_FILE",
                         "The file is neither OFX nor UTF-8 CSV text. Export the statement again.");
  }
  csv::Table t = csv::parse(file.content);
  // The check for no rows also protects t.rows[0] below. An error in row 3 is shown as "Row 3: "
  // and the parser's text.
  if (!t.error.empty() || t.rows.empty()) {
    books::unprocessable("BAD_STATEMENT_FILE",
                         t.rows.empty() ? "The file is empty."
                                        : "Row " + std::to_string(t.errorRow) + ": " + t.error);
  }
  Json rows = Json::array();
  // Row 0 holds the column names, so samples start at 1. A file of 3 rows shows rows 1 and 2; one
  // of 100 rows shows 1 to 5.
  for (size_t i = 1; i < t.rows.size() && i <= 5; ++i) rows.push_back(t.rows[i]);
  ctx.ok({{"format", "csv"}, {"columns", t.rows[0]}, {"rows", rows}});
}

void importStatement(Ctx& ctx, const std::string& dataDir) {
  ctx.require("bank.import");
  auto file = statementFile(ctx);
  std::string format = formValue(ctx.req, "format");
  // A format named by the client wins; the content is examined only when none is given.
  if (format.empty()) format = bank::looksLikeOfx(file.content) ? "ofx" : "csv";
  if (format != "ofx" && format != "csv") badRequest("format must be ofx or csv.");
  std::optional<bank::CsvMapping> given;
  std::string mappingText = formValue(ctx.req, "mapping");
  if (!mappingText.empty()) {
    // With exceptions turned off, bad text gives a discarded value, which the next line refuses as
    // a bad request. Valid JSON that is not an object, such as a list, is refused too.
    Json j = Json::parse(mappingText, nullptr, false);
    if (j.is_discarded() || !j.is_object()) badRequest("mapping must be a JSON object.");
    given = readMapping(j);
  }
  std::string accountId = ctx.param("id");
  std::string accountName;
  Json result;
  ctx.write([&](sql::Conn& c) {
    Json account = bank::requireBankAccount(c, accountId);
    accountName = account.value("name", std::string());
    bank::ParsedStatement parsed;
    if (format == "ofx") {
      parsed = bank::parseOfx(file.content, digitsOf(c), dataDir);
    } else {
      // A mapping sent with the file takes precedence over the stored one. With neither, the
      // import stops with MAPPING_NEEDED, so the client can ask for the columns.
      auto mapping = given ? given : bank::storedMapping(c, accountId);
      if (!mapping) {
        books::unprocessable("MAPPING_NEEDED",
                             "Choose which columns of this bank's CSV files hold the date, the "
                             "description and the amount.");
      }
      parsed = bank::parseCsv(file.content, *mapping, digitsOf(c));
      // A mapping that read the file is remembered for the account's next statement.
      if (given && parsed.errors.empty()) bank::storeMapping(c, accountId, *given);
    }
    // The fields are filled by position: account, file name, format, user. They are mostly
    // strings, so a swapped pair would still compile.
    bank::ImportRequest r{accountId, file.filename, format, ctx.me().userId};
    result = bank::importLines(c, r, parsed);
    ctx.ok(result);
  });
  // The file name comes from the upload and is cut to 100 bytes to keep the entry short.
  ctx.audit("bank.import",
            "Imported a bank statement for " + accountName + " from " +
                (file.filename.empty() ? "a file" : file.filename.substr(0, 100)) + ": " +
                std::to_string(result.value("added", 0)) + " lines added, " +
                std::to_string(result.value("skipped", 0)) + " already there",
            "info", "accounts", accountId);
}

void imports(Ctx& ctx) {
  ctx.require("bank.view");
  Json data;
  check(ctx.db.withConn([&](sql::Conn& c) {
    data = bank::listImports(c, ctx.param("id"));
    return Error{};
  }));
  ctx.ok(std::move(data));
}

void removeImport(Ctx& ctx) {
  ctx.require("bank.import");
  Json removed;
  ctx.write([&](sql::Conn& c) {
    // The id in this path names an import, not an account; the account for the audit entry is
    // taken from the result.
    removed = bank::removeImport(c, ctx.param("id"));
    ctx.ok(removed);
  });
  std::string file = removed.value("file_name", std::string());
  ctx.audit("bank.import.remove",
            "Removed the bank statement imported from " +
                (file.empty() ? "a file" : file.substr(0, 100)) + ": " +
                std::to_string(removed.value("removed", 0)) + " lines",
            "warn", "accounts", removed.value("account_id", std::string()));
}

// Checks only the shape: a list of strings of at most 64 bytes. An empty list and repeated ids
// pass through unchanged to the matching code. Errors are filed under the given key, and
// throwIfAny throws once one was added, so m is never null below.
std::vector<std::string> idList(const Json& body, const char* key) {
  const Json* m = member(body, key);
  if (!m || !m->is_array()) {
    books::FieldErrors errs;
    errs.add(key, "Choose the movements as a list.");
    errs.throwIfAny();
  }
  std::vector<std::string> out;
  for (const auto& v : *m) {
    // The type is tested first because get would throw its own error on a number or null.
    if (!v.is_string() || v.get<std::string>().size() > 64) {
      books::FieldErrors errs;
      errs.add(key, "Choose valid movements.");
      errs.throwIfAny();
    }
    out.push_back(v.get<std::string>());
  }
  return out;
}

void match(Ctx& ctx) {
  ctx.require("bank.reconcile");
  // Checked before the write begins, so a malformed list touches nothing.
  auto ids = idList(ctx.body(), "journal_line_ids");
  ctx.write([&](sql::Conn& c) {
    bank::confirmMatch(c, ctx.param("id"), ids, ctx.me().userId);
    ctx.ok({{"line_id", ctx.param("id")}, {"journal_line_ids", ids}});
  });
}

// Confirms many matches in one go (the screen's "Confirm all"), in one transaction: all of them
// are made or none, and a refusal says which one it stopped at.
void matchMany(Ctx& ctx) {
  ctx.require("bank.reconcile");
  constexpr size_t kMaxMatches = 5000;
  const Json* list = member(ctx.body(), "matches");
  if (!list || !list->is_array() || list->empty() || list->size() > kMaxMatches) {
    books::FieldErrors errs;
    errs.add("matches", "Send the matches as a list of 1 to " + std::to_string(kMaxMatches) + ".");
    errs.throwIfAny();
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> matches;
  for (const auto& m : *list) {
    // An entry that is not an object yields an empty id and is refused by the next check, rather
    // than being searched for a field.
    std::string lineId = m.is_object() ? text(m, "line_id") : "";
    if (lineId.empty() || lineId.size() > 64) {
      books::FieldErrors errs;
      errs.add("matches", "Each match names its statement line as line_id.");
      errs.throwIfAny();
    }
    // The whole list is validated before the write starts, so a malformed last entry is refused
    // before any match is tried.
    matches.emplace_back(lineId, idList(m, "journal_line_ids"));
  }
  ctx.write([&](sql::Conn& c) {
    for (size_t i = 0; i < matches.size(); ++i) {
      try {
        bank::confirmMatch(c, matches[i].first, matches[i].second, ctx.me().userId);
      } catch (books::DomainError& e) {
        // Counted from 1 for the reader: a refusal at index 2 of 12 reads "Match 3 of 12". The
        // exception is caught by reference, so the changed text travels on with it.
        e.message = "Nothing was matched. Match " + std::to_string(i + 1) + " of " +
                    std::to_string(matches.size()) + ": " + e.message;
        // Must be rethrown: swallowing it would carry on with the next match and end in a success
        // answer, breaking the all or none rule.
        throw;
      }
    }
    ctx.ok({{"confirmed", matches.size()}});
  });
}

void unmatch(Ctx& ctx) {
  ctx.require("bank.reconcile");
  ctx.write([&](sql::Conn& c) {
    bank::removeMatch(c, ctx.param("id"));
    // Has the same shape as the answer of match, with an empty list, so a client can handle both
    // alike.
    ctx.ok({{"line_id", ctx.param("id")}, {"journal_line_ids", Json::array()}});
  });
}

void createMovement(Ctx& ctx) {
  ctx.require("bank.reconcile");
  const Json& body = ctx.body();
  // Selects the create permission asked for below. Any value other than expense or payment, an
  // empty one included, asks for the right to create journal entries.
  std::string kind = text(body, "kind");
  // Making a movement posts a document, so it also needs the rights to make and post one.
  ctx.require(kind == "expense"   ? "expenses.create"
              : kind == "payment" ? "payments.create"
                                  : "journal_entries.create");
  ctx.require("posting.post");
  Json made;
  ctx.write([&](sql::Conn& c) {
    made = bank::createMovement(c, ctx.param("id"), body, ctx.me().userId);
    ctx.ok(made, 201);
  });
  // Kind and number come from the movement that was made, not from the request.
  ctx.audit("bank.create",
            "Made " + made.value("kind", std::string()) + " " +
                made.value("number", std::string()) + " from a bank statement line",
            "info", "bank_lines", ctx.param("id"));
}

// Reads an amount in minor units, which may be negative; an absent one counts as 0. "-1250" gives
// -1250, while "12.50" is refused because parsing stops at the point.
int64_t queryAmount(Ctx& ctx, const std::string& name) {
  std::string v = ctx.query(name);
  if (v.empty()) return 0;
  char* end = nullptr;
  long long n = std::strtoll(v.c_str(), &end, 10);
  // The limit of 17 characters keeps the number well inside 64 bits, so strtoll cannot overflow
  // and return its clamped maximum.
  if (!end || *end != '\0' || v.size() > 17)
    badRequest(name + " must be a whole number of minor units.");
  return n;
}

void summary(Ctx& ctx) {
  ctx.require("bank.view");
  std::string date = ctx.query("statement_date");
  // Both tests must hold: "2024-1-5" has only 8 characters and is refused whatever the parser
  // makes of it.
  if (date.size() != 10 || !dates::parse(date)) {
    books::FieldErrors errs;
    errs.add("statement_date", "Enter the statement date as YYYY-MM-DD.");
    errs.throwIfAny();
  }
  int64_t closing = queryAmount(ctx, "closing_balance");
  int64_t opening = queryAmount(ctx, "opening_balance");
  Json data;
  check(ctx.db.withConn([&](sql::Conn& c) {
    // Closing comes before opening. Both are plain integers, so swapping them would compile and
    // give wrong figures.
    data = bank::summary(c, ctx.param("id"), date, closing, opening);
    return Error{};
  }));
  ctx.ok(std::move(data));
}

void finish(Ctx& ctx) {
  ctx.require("bank.reconcile");
  const Json& body = ctx.body();
  Json rec;
  ctx.write([&](sql::Conn& c) {
    // The body is passed on as received, so the reconciliation code has to check its fields.
    rec = bank::finish(c, body, ctx.me().userId);
    ctx.ok(rec, 201);
  });
  ctx.audit("bank.reconcile",
            "Reconciled the bank account to the statement of " +
                rec.value("statement_date", std::string()) + " (" +
                std::to_string(rec.value("cleared_count", 0)) + " lines cleared)",
            "info", "bank_reconciliations", rec.value("id", std::string()));
}

void undo(Ctx& ctx) {
  ctx.require("bank.reconcile");
  Json rec;
  ctx.write([&](sql::Conn& c) {
    // The result must still carry the statement date and id, which the audit entry below uses.
    rec = bank::undo(c, ctx.param("id"), ctx.me().userId);
    ctx.ok(rec);
  });
  ctx.audit("bank.undo",
            "Undid the bank reconciliation of " + rec.value("statement_date", std::string()),
            "warn", "bank_reconciliations", rec.value("id", std::string()));
}

void history(Ctx& ctx) {
  ctx.require("bank.view");
  Json data;
  check(ctx.db.withConn([&](sql::Conn& c) {
    data = bank::listReconciliations(c, ctx.param("id"));
    return Error{};
  }));
  ctx.ok(std::move(data));
}

void reportOf(Ctx& ctx, JobQueue& jobs, const std::string& dataDir) {
  ctx.require("bank.view");
  std::string format = ctx.query("format");
  // Checked before the report is loaded. An empty format means JSON.
  if (!format.empty() && format != "json" && format != "xlsx" && format != "pdf") {
    badRequest("format must be xlsx or pdf.");
  }
  Json data;
  std::string companyName;
  check(ctx.db.withConn([&](sql::Conn& c) {
    data = bank::report(c, ctx.param("id"));
    // Without a company record the name stays empty and the report is still made.
    if (auto co = books::company(c)) companyName = co->value("name", std::string());
    return Error{};
  }));
  if (format.empty() || format == "json") {
    ctx.ok(std::move(data));
    return;
  }
  // Asked only past the JSON branch, so someone with just the view permission can read the report
  // but not export it.
  ctx.require("reports.export");
  books::Table table = bank::reportTable(data, companyName);
  std::string base = "bank-reconciliation-" + data.value("statement_date", std::string());
  if (format == "pdf") {
    std::string bytes;
    // bytes is filled by reference and sent right after, so run has to wait for the job. The PDF
    // renderer returns a plain string, which leaves an exception as its way to signal failure.
    jobs.run("report-export", [&] { bytes = render::reportPdf(table); });
    ctx.download(std::move(bytes), "application/pdf", base + ".pdf");
    return;
  }
  // Starts out as a failure, so only a result assigned by the job can count as success.
  Result<std::string> bytes = fail("not made");
  jobs.run("report-export", [&] { bytes = render::reportXlsx(table, dataDir); });
  // The Excel renderer returns its failure as a value; it is turned into an exception here, before
  // the content is moved out.
  if (!bytes.ok()) throw std::runtime_error(bytes.err.message());
  ctx.download(std::move(bytes.value),
               "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", base + ".xlsx");
}

}  // namespace

// The id in a path names an account, an import, a statement line or a reconciliation, depending on
// the segment before it. The report route keeps a reference to jobs, which must outlive the
// router, while dataDir is copied into the callbacks and need not.
void registerBankRoutes(Router& r, JobQueue& jobs, const std::string& dataDir) {
  r.add("GET", "/api/v1/bank/accounts", bankAccounts);
  r.add("GET", "/api/v1/bank/accounts/:id/workspace", workspace);
  r.add("GET", "/api/v1/bank/accounts/:id/csv-mapping", getMapping);
  r.add("PUT", "/api/v1/bank/accounts/:id/csv-mapping", putMapping);
  r.add("POST", "/api/v1/bank/accounts/:id/preview", preview);
  r.add("POST", "/api/v1/bank/accounts/:id/import",
        [dataDir](Ctx& ctx) { importStatement(ctx, dataDir); });
  r.add("GET", "/api/v1/bank/accounts/:id/imports", imports);
  r.add("DELETE", "/api/v1/bank/imports/:id", removeImport);
  r.add("GET", "/api/v1/bank/accounts/:id/summary", summary);
  r.add("GET", "/api/v1/bank/accounts/:id/reconciliations", history);
  r.add("POST", "/api/v1/bank/lines/:id/match", match);
  r.add("POST", "/api/v1/bank/matches", matchMany);
  r.add("DELETE", "/api/v1/bank/lines/:id/match", unmatch);
  r.add("POST", "/api/v1/bank/lines/:id/create", createMovement);
  r.add("POST", "/api/v1/bank/reconciliations", finish);
  r.add("POST", "/api/v1/bank/reconciliations/:id/undo", undo);
  r.add("GET", "/api/v1/bank/reconciliations/:id/report",
        [&jobs, dataDir](Ctx& ctx) { reportOf(ctx, jobs, dataDir); });
}

}  // namespace corb::server
