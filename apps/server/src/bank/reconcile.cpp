#include "bank/reconcile.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>

#include "bank/imports.h"
#include "books/chart.h"
#include "books/dates.h"
#include "books/documents.h"
#include "books/errors.h"
#include "books/ledger.h"
#include "books/money.h"
#include "corb/ids.h"
#include "corb/timefmt.h"
#include "db/check.h"
#include "db/store.h"
#include "values.h"

namespace corb::server::bank {
namespace {

using books::FieldErrors;

// How far apart the bank's date and the ledger's date of one movement may be for a proposal.
constexpr int64_t kProposalDays = 5;
constexpr size_t kMaxSplit = 50;

struct Line {
  std::string id;
  std::string date;
  std::string description;
  std::string reference;
  int64_t amount = 0;
  std::string reconciliationId;
};

std::vector<Movement> movementsOf(sql::Conn& c, const std::string& accountId, bool openOnly) {
  std::vector<Movement> out;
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
  if (openOnly) sql += "AND b.journal_line_id IS NULL ";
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
    if (m.amount != 0) out.push_back(std::move(m));
  }));
  return out;
}

Line lineFromRow(const sql::Row& r) {
  return {r.text(0), r.text(1), r.text(2), r.text(3), r.i64(4), r.text(5)};
}

const char* kLineColumns =
    "SELECT id, txn_date, description, reference, amount, reconciliation_id FROM bank_lines ";

std::vector<Line> openLines(sql::Conn& c, const std::string& accountId) {
  std::vector<Line> out;
  check(c.query(
      std::string(kLineColumns) +
          "WHERE account_id = ? AND reconciliation_id = '' ORDER BY txn_date, created_at, id",
      {accountId}, [&](const sql::Row& r) { out.push_back(lineFromRow(r)); }));
  return out;
}

Line requireLine(sql::Conn& c, const std::string& lineId) {
  std::optional<Line> line;
  check(c.query(std::string(kLineColumns) + "WHERE id = ?", {lineId},
                [&](const sql::Row& r) { line = lineFromRow(r); }));
  if (!line) books::notFound("Statement line not found.");
  return *line;
}

std::string accountOfLine(sql::Conn& c, const std::string& lineId) {
  std::string account;
  check(c.query("SELECT account_id FROM bank_lines WHERE id = ?", {lineId},
                [&](const sql::Row& r) { account = r.text(0); }));
  return account;
}

// Confirmed matches still standing, per statement line: every movement still in the ledger and
// their amounts still adding up to the line (a voided payment or an edited entry undoes a match).
std::map<std::string, std::vector<std::string>> validMatches(
    sql::Conn& c, const std::vector<Line>& lines,
    const std::map<std::string, const Movement*>& byId) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& line : lines) {
    std::vector<std::string> ids;
    int64_t sum = 0;
    bool stale = false;
    check(
        c.query("SELECT journal_line_id FROM bank_matches WHERE line_id = ? ORDER BY created_at, "
                "journal_line_id",
                {line.id}, [&](const sql::Row& r) {
                  std::string id = r.text(0);
                  auto it = byId.find(id);
                  if (it == byId.end()) {
                    stale = true;
                    return;
                  }
                  sum += it->second->amount;
                  ids.push_back(id);
                }));
    if (!ids.empty() && !stale && sum == line.amount) out[line.id] = ids;
  }
  return out;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  for (char ch : text + " ") {
    if (std::isalnum(static_cast<unsigned char>(ch))) {
      w.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    } else {
      if (w.size() >= 3) out.push_back(w);
      w.clear();
    }
  }
  return out;
}

// How alike a statement line and a movement read: the movement's number in the line's text
// counts most, then words they share.
int similarity(const Line& line, const Movement& m) {
  std::string lineText = line.description + " " + line.reference;
  std::string upper = lineText;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string ref = m.reference;
  for (char& ch : ref) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  int score = 0;
  if (ref.size() >= 3 && upper.find(ref) != std::string::npos) score += 50;
  auto a = words(lineText);
  std::set<std::string> b;
  for (const auto& w : words(m.reference + " " + m.memo + " " + m.contact)) b.insert(w);
  for (const auto& w : a) {
    if (b.count(w)) {
      score += 15;
      break;
    }
  }
  return score;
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

Json lineJson(const Line& l, const std::string& currency) {
  return {{"id", l.id},
          {"date", l.date},
          {"description", l.description},
          {"reference", l.reference},
          {"amount", money::make(l.amount, currency)}};
}

std::map<std::string, const Movement*> indexOf(const std::vector<Movement>& ms) {
  std::map<std::string, const Movement*> out;
  for (const auto& m : ms) out[m.journalLineId] = &m;
  return out;
}

struct Latest {
  std::string id;
  std::string statementDate;
  int64_t closing = 0;
  bool found = false;
};

Latest latestReconciliation(sql::Conn& c, const std::string& accountId) {
  Latest l;
  check(c.query(
      "SELECT id, statement_date, closing_balance FROM bank_reconciliations "
      "WHERE account_id = ? AND undone_at IS NULL ORDER BY statement_date DESC, finished_at DESC, "
      "rowid DESC LIMIT 1",
      {accountId}, [&](const sql::Row& r) {
        l = {r.text(0), r.text(1), r.i64(2), true};
      }));
  return l;
}

struct Tally {
  int64_t opening = 0;
  int64_t cleared = 0;
  int64_t difference = 0;
  std::vector<std::pair<Line, std::vector<std::string>>> clearedLines;
};

std::string readStatementDate(const Json& body, FieldErrors& errs) {
  const Json* m = member(body, "statement_date");
  if (!m || !m->is_string() || m->get<std::string>().size() != 10 ||
      !dates::parse(m->get<std::string>())) {
    errs.add("statement_date", "Enter the statement date as YYYY-MM-DD.");
    return "";
  }
  return m->get<std::string>();
}

int64_t readMoney(const Json& body, const char* key, const std::string& currency, FieldErrors& errs,
                  bool required) {
  const Json* m = member(body, key);
  if (!m || m->is_null()) {
    if (required) errs.add(key, "Enter the amount.");
    return 0;
  }
  std::string why;
  auto v = money::read(*m, &why);
  if (!v) {
    errs.add(key, "The amount " + why + ".");
    return 0;
  }
  if (v->currency != currency) {
    errs.add(key, "Enter the amount in " + currency + ".");
    return 0;
  }
  return v->amount;
}

Tally tally(sql::Conn& c, const std::string& accountId, const std::string& statementDate,
            int64_t closing, int64_t openingGiven) {
  Tally t;
  Latest latest = latestReconciliation(c, accountId);
  t.opening = latest.found ? latest.closing : openingGiven;
  if (latest.found && statementDate < latest.statementDate) {
    FieldErrors errs;
    errs.add("statement_date", "The statement date cannot be before " + latest.statementDate +
                                   ", the date of the last reconciliation.");
    errs.throwIfAny();
  }
  auto ms = movementsOf(c, accountId, true);
  auto byId = indexOf(ms);
  auto lines = openLines(c, accountId);
  auto matches = validMatches(c, lines, byId);
  for (const auto& line : lines) {
    if (line.date > statementDate) continue;
    auto it = matches.find(line.id);
    if (it == matches.end()) continue;
    t.cleared += line.amount;
    t.clearedLines.push_back({line, it->second});
  }
  t.difference = closing - t.opening - t.cleared;
  return t;
}

std::string recText(const std::string& statementDate) {
  return "the reconciliation of " + statementDate;
}

Json reconciliationJson(sql::Conn& c, const std::string& id) {
  Json out;
  check(
      c.query("SELECT id, account_id, statement_date, opening_balance, closing_balance, currency, "
              "finished_at, finished_by, COALESCE(undone_at, ''), COALESCE(undone_by, ''), "
              "(SELECT count(*) FROM bank_lines WHERE reconciliation_id = r.id) "
              "FROM bank_reconciliations r WHERE id = ?",
              {id}, [&](const sql::Row& r) {
                std::string cur = r.text(5);
                out = {{"id", r.text(0)},
                       {"account_id", r.text(1)},
                       {"statement_date", r.text(2)},
                       {"opening_balance", money::make(r.i64(3), cur)},
                       {"closing_balance", money::make(r.i64(4), cur)},
                       {"finished_at", r.text(6)},
                       {"finished_by", r.text(7)},
                       {"undone_at", r.text(8).empty() ? Json() : Json(r.text(8))},
                       {"undone_by", r.text(9).empty() ? Json() : Json(r.text(9))},
                       {"cleared_count", r.i64(10)}};
              }));
  if (out.is_null()) books::notFound("Reconciliation not found.");
  return out;
}

// The journal line of an entry on the bank account (documents post exactly one).
std::string bankLineOf(sql::Conn& c, const std::string& entryId, const std::string& accountId) {
  for (const auto& l : store::children(c, "journal_lines", entryId)) {
    if (l.value("account_id", std::string()) == accountId) return l.value("id", std::string());
  }
  throw std::runtime_error("the new movement has no line on the bank account");
}

std::string readIdMember(const Json& body, const char* key, FieldErrors& errs,
                         const std::string& what) {
  const Json* m = member(body, key);
  if (!m || !m->is_string() || m->get<std::string>().empty() || m->get<std::string>().size() > 64) {
    errs.add(key, what);
    return "";
  }
  return m->get<std::string>();
}

}  // namespace

std::vector<Movement> movements(sql::Conn& c, const std::string& accountId, bool openOnly) {
  return movementsOf(c, accountId, openOnly);
}

Json workspace(sql::Conn& c, const std::string& accountId) {
  Json account = requireBankAccount(c, accountId);
  std::string currency = accountCurrency(c);
  auto ms = movementsOf(c, accountId, true);
  auto byId = indexOf(ms);
  auto lines = openLines(c, accountId);
  auto matches = validMatches(c, lines, byId);
  std::set<std::string> taken;
  for (const auto& [lineId, ids] : matches) taken.insert(ids.begin(), ids.end());

  // Proposals: one movement per unmatched line, best candidates first, no movement twice.
  struct Candidate {
    int score;
    const Line* line;
    const Movement* movement;
  };
  std::vector<Candidate> candidates;
  for (const auto& line : lines) {
    if (matches.count(line.id)) continue;
    auto ld = dates::parse(line.date);
    for (const auto& m : ms) {
      if (taken.count(m.journalLineId) || m.amount != line.amount) continue;
      auto md = dates::parse(m.date);
      if (!ld || !md) continue;
      int64_t apart = std::llabs(*ld - *md);
      if (apart > kProposalDays) continue;
      int score = static_cast<int>((kProposalDays - apart) * 10) + similarity(line, m);
      candidates.push_back({score, &line, &m});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  std::set<std::string> proposedLines, proposedMovements;
  Json proposals = Json::array();
  for (const auto& cand : candidates) {
    if (proposedLines.count(cand.line->id) || proposedMovements.count(cand.movement->journalLineId))
      continue;
    proposedLines.insert(cand.line->id);
    proposedMovements.insert(cand.movement->journalLineId);
    proposals.push_back({{"line_id", cand.line->id},
                         {"journal_line_ids", Json::array({cand.movement->journalLineId})},
                         {"score", cand.score}});
  }

  Json linesJson = Json::array();
  for (const auto& line : lines) {
    Json j = lineJson(line, currency);
    auto it = matches.find(line.id);
    j["matched_journal_line_ids"] = it == matches.end() ? Json::array() : Json(it->second);
    linesJson.push_back(std::move(j));
  }
  Json movementsJson = Json::array();
  for (const auto& m : ms) {
    Json j = movementJson(m, currency);
    j["matched"] = taken.count(m.journalLineId) > 0;
    movementsJson.push_back(std::move(j));
  }
  Latest latest = latestReconciliation(c, accountId);
  auto mapping = storedMapping(c, accountId);
  return {{"account",
           {{"id", accountId},
            {"name", account.value("name", std::string())},
            {"code", account.value("code", std::string())}}},
          {"currency", currency},
          {"lines", linesJson},
          {"movements", movementsJson},
          {"proposals", proposals},
          {"csv_mapping", mapping ? mappingToJson(*mapping) : Json()},
          {"last_reconciliation", latest.found ? reconciliationJson(c, latest.id) : Json()}};
}

void confirmMatch(sql::Conn& c, const std::string& lineId,
                  const std::vector<std::string>& journalLineIds, const std::string& userId) {
  Line line = requireLine(c, lineId);
  if (!line.reconciliationId.empty()) {
    books::conflict("RECONCILED", "This statement line is already reconciled.");
  }
  FieldErrors errs;
  if (journalLineIds.empty()) errs.add("journal_line_ids", "Choose at least one movement.");
  if (journalLineIds.size() > kMaxSplit)
    errs.add("journal_line_ids", "Choose at most 50 movements.");
  std::set<std::string> unique(journalLineIds.begin(), journalLineIds.end());
  if (unique.size() != journalLineIds.size())
    errs.add("journal_line_ids", "Choose each movement once.");
  errs.throwIfAny();
  std::string accountId = accountOfLine(c, lineId);
  std::string currency = accountCurrency(c);
  auto ms = movementsOf(c, accountId, true);
  auto byId = indexOf(ms);
  // Matches of this line left over from movements since voided or changed go first.
  check(c.exec("DELETE FROM bank_matches WHERE line_id = ?", {lineId}));
  int64_t sum = 0;
  for (const auto& id : journalLineIds) {
    auto it = byId.find(id);
    if (it == byId.end()) {
      books::unprocessable("NOT_A_MOVEMENT",
                           "A chosen movement is not an unreconciled movement of this account.");
    }
    bool used = false;
    check(c.query("SELECT 1 FROM bank_matches WHERE journal_line_id = ?", {id},
                  [&](const sql::Row&) { used = true; }));
    if (used) {
      books::conflict("ALREADY_MATCHED", "The movement " + it->second->reference + " of " +
                                             it->second->date +
                                             " is already matched to another statement line.");
    }
    sum += it->second->amount;
  }
  if (sum != line.amount) {
    books::unprocessable("AMOUNTS_DIFFER", "The movements add up to " +
                                               money::format(sum, currency) +
                                               " but the statement line is " +
                                               money::format(line.amount, currency) + ".");
  }
  std::string now = utcText(nowUnix());
  for (const auto& id : journalLineIds) {
    check(c.exec(
        "INSERT INTO bank_matches(line_id, journal_line_id, entry_id, amount, user_id, created_at) "
        "VALUES(?, ?, ?, ?, ?, ?)",
        {lineId, id, byId[id]->entryId, byId[id]->amount, userId, now}));
  }
}

void removeMatch(sql::Conn& c, const std::string& lineId) {
  Line line = requireLine(c, lineId);
  if (!line.reconciliationId.empty()) {
    books::conflict(
        "RECONCILED",
        "This statement line is reconciled. Undo the reconciliation before you unmatch it.");
  }
  check(c.exec("DELETE FROM bank_matches WHERE line_id = ?", {lineId}));
}

Json createMovement(sql::Conn& c, const std::string& lineId, const Json& body,
                    const std::string& userId) {
  Line line = requireLine(c, lineId);
  if (!line.reconciliationId.empty()) {
    books::conflict("RECONCILED", "This statement line is already reconciled.");
  }
  std::string accountId = accountOfLine(c, lineId);
  std::string currency = accountCurrency(c);
  std::string kind = text(body, "kind");
  std::string memo = text(body, "memo");
  if (memo.size() > 4000) memo.resize(4000);
  if (memo.empty()) memo = line.description;
  int64_t size = line.amount < 0 ? -line.amount : line.amount;
  FieldErrors errs;
  Json made;
  std::string entryId;
  if (kind == "expense") {
    if (line.amount > 0) {
      books::unprocessable("MONEY_IN",
                           "Money came into the account on this line: record a payment "
                           "received or a transfer instead of an expense.");
    }
    std::string expenseAccount =
        readIdMember(body, "account_id", errs, "Choose the expense account.");
    errs.throwIfAny();
    Json draft = {{"txn_date", line.date},
                  {"account_id", expenseAccount},
                  {"paid_from_id", accountId},
                  {"amount", money::make(size, currency)},
                  {"memo", memo}};
    if (const Json* p = member(body, "contact_id");
        p && p->is_string() && !p->get<std::string>().empty())
      draft["payee_id"] = *p;
    const auto& k = books::expensesKind();
    Json doc = books::saveDraft(c, k, "", draft, userId);
    doc = books::postDocument(c, k, doc["id"].get<std::string>(), userId);
    made = {{"kind", "expense"}, {"id", doc["id"]}, {"number", doc["number"]}};
    entryId = doc.value("journal_entry_id", std::string());
  } else if (kind == "payment") {
    std::string docId = readIdMember(
        body, "document_id", errs,
        line.amount > 0 ? "Choose the invoice that was paid." : "Choose the bill that was paid.");
    errs.throwIfAny();
    const char* model = line.amount > 0 ? "invoices" : "bills";
    auto target = store::live(c, model, docId);
    if (!target) books::notFound(line.amount > 0 ? "Invoice not found." : "Bill not found.");
    std::string number = target->value("number", std::string());
    auto outstanding = money::read(target->value("outstanding", Json()));
    if (target->value("status", std::string()) != "posted" || !outstanding ||
        outstanding->amount <= 0) {
      books::unprocessable("NOT_OPEN", number + " is not posted with an amount outstanding.");
    }
    int64_t allocate = std::min(size, outstanding->amount);
    Json draft = {{"kind", line.amount > 0 ? "received" : "made"},
                  {"contact_id", target->value("contact_id", std::string())},
                  {"txn_date", line.date},
                  {"amount", money::make(size, currency)},
                  {"account_id", accountId},
                  {"method", "Bank"},
                  {"memo", memo},
                  {"items", Json::array({{{"document_type", line.amount > 0 ? "invoice" : "bill"},
                                          {"document_id", docId},
                                          {"amount", money::make(allocate, currency)}}})}};
    const auto& k = books::paymentsKind();
    Json doc = books::saveDraft(c, k, "", draft, userId);
    doc = books::postDocument(c, k, doc["id"].get<std::string>(), userId);
    made = {{"kind", "payment"}, {"id", doc["id"]}, {"number", doc["number"]}};
    entryId = doc.value("journal_entry_id", std::string());
  } else if (kind == "transfer") {
    std::string other =
        readIdMember(body, "account_id", errs, "Choose the account on the other side.");
    if (!other.empty() && other == accountId)
      errs.add("account_id", "Choose an account other than this bank account.");
    if (!other.empty() && !errs.has("account_id") && !store::live(c, "accounts", other))
      errs.add("account_id", "The account does not exist.");
    errs.throwIfAny();
    books::checkPeriodOpen(c, line.date);
    char number[32];
    std::snprintf(number, sizeof number, "TRF-%04lld",
                  static_cast<long long>(store::nextNumber(c, "bank_transfers")));
    books::EntryHeader h{
        number,          line.date, "Transfer " + std::string(number) + " · " + memo,
        "bank_transfer", lineId,    "",
        currency};
    entryId = books::writeEntry(
        c, h, {{accountId, "", line.amount, memo}, {other, "", -line.amount, memo}});
    made = {{"kind", "transfer"}, {"id", entryId}, {"number", number}};
  } else {
    errs.add("kind", "Choose expense, payment or transfer.");
    errs.throwIfAny();
  }
  std::string journalLineId = bankLineOf(c, entryId, accountId);
  confirmMatch(c, lineId, {journalLineId}, userId);
  made["journal_line_id"] = journalLineId;
  return made;
}

Json summary(sql::Conn& c, const std::string& accountId, const std::string& statementDate,
             int64_t closingBalance, int64_t openingGiven) {
  requireBankAccount(c, accountId);
  std::string currency = accountCurrency(c);
  Tally t = tally(c, accountId, statementDate, closingBalance, openingGiven);
  return {{"statement_date", statementDate},
          {"opening_balance", money::make(t.opening, currency)},
          {"cleared", money::make(t.cleared, currency)},
          {"cleared_count", static_cast<int64_t>(t.clearedLines.size())},
          {"closing_balance", money::make(closingBalance, currency)},
          {"difference", money::make(t.difference, currency)},
          {"first", !latestReconciliation(c, accountId).found}};
}

Json finish(sql::Conn& c, const Json& body, const std::string& userId) {
  FieldErrors errs;
  std::string accountId = readIdMember(body, "account_id", errs, "Choose a bank account.");
  errs.throwIfAny();
  requireBankAccount(c, accountId);
  std::string currency = accountCurrency(c);
  std::string statementDate = readStatementDate(body, errs);
  int64_t closing = readMoney(body, "closing_balance", currency, errs, true);
  int64_t opening = readMoney(body, "opening_balance", currency, errs, false);
  errs.throwIfAny();
  Tally t = tally(c, accountId, statementDate, closing, opening);
  if (t.difference != 0) {
    books::unprocessable("NOT_BALANCED", "The difference is " +
                                             money::format(t.difference, currency) +
                                             ". It must be zero to finish the reconciliation.");
  }
  if (t.clearedLines.empty()) {
    books::unprocessable("NOTHING_CLEARED",
                         "No matched statement lines fall on or before the statement date.");
  }
  std::string id = ids::New();
  check(c.exec(
      "INSERT INTO bank_reconciliations(id, account_id, statement_date, opening_balance, "
      "closing_balance, currency, finished_at, finished_by) VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
      {id, accountId, statementDate, t.opening, closing, currency, utcText(nowUnix()), userId}));
  for (const auto& [line, ids] : t.clearedLines) {
    check(c.exec("UPDATE bank_lines SET reconciliation_id = ? WHERE id = ?", {id, line.id}));
    for (const auto& jl : ids) {
      check(
          c.exec("INSERT INTO bank_reconciled(journal_line_id, entry_id, reconciliation_id) "
                 "SELECT journal_line_id, entry_id, ? FROM bank_matches WHERE journal_line_id = ?",
                 {id, jl}));
    }
  }
  return reconciliationJson(c, id);
}

Json undo(sql::Conn& c, const std::string& reconciliationId, const std::string& userId) {
  Json rec = reconciliationJson(c, reconciliationId);
  if (!rec["undone_at"].is_null())
    books::conflict("ALREADY_UNDONE", "This reconciliation is already undone.");
  Latest latest = latestReconciliation(c, rec["account_id"].get<std::string>());
  if (latest.id != reconciliationId) {
    books::conflict("NOT_LATEST", "Undo " + recText(latest.statementDate) +
                                      " first: reconciliations "
                                      "are undone from the latest back.");
  }
  check(c.exec("DELETE FROM bank_reconciled WHERE reconciliation_id = ?", {reconciliationId}));
  check(c.exec("UPDATE bank_lines SET reconciliation_id = '' WHERE reconciliation_id = ?",
               {reconciliationId}));
  check(c.exec("UPDATE bank_reconciliations SET undone_at = ?, undone_by = ? WHERE id = ?",
               {utcText(nowUnix()), userId, reconciliationId}));
  return reconciliationJson(c, reconciliationId);
}

Json listReconciliations(sql::Conn& c, const std::string& accountId) {
  requireBankAccount(c, accountId);
  std::vector<std::string> ids;
  check(
      c.query("SELECT id FROM bank_reconciliations WHERE account_id = ? "
              "ORDER BY statement_date DESC, finished_at DESC, rowid DESC LIMIT 200",
              {accountId}, [&](const sql::Row& r) { ids.push_back(r.text(0)); }));
  Json out = Json::array();
  for (const auto& id : ids) out.push_back(reconciliationJson(c, id));
  return out;
}

Json report(sql::Conn& c, const std::string& reconciliationId) {
  Json rec = reconciliationJson(c, reconciliationId);
  std::string accountId = rec["account_id"];
  std::string currency = accountCurrency(c);
  std::string statementDate = rec["statement_date"];
  auto account = store::live(c, "accounts", accountId);
  Json cleared = Json::array();
  int64_t clearedTotal = 0;
  check(c.query(std::string(kLineColumns) + "WHERE reconciliation_id = ? ORDER BY txn_date, id",
                {reconciliationId}, [&](const sql::Row& r) {
                  Line l = lineFromRow(r);
                  clearedTotal += l.amount;
                  cleared.push_back(lineJson(l, currency));
                }));
  // Outstanding at the statement date: movements up to it that no reconciliation up to this one
  // cleared (cheques not yet presented, deposits in transit).
  std::set<std::string> earlierOrThis;
  check(c.query(
      "SELECT id FROM bank_reconciliations WHERE account_id = ? AND undone_at IS NULL "
      "AND statement_date <= ?",
      {accountId, statementDate}, [&](const sql::Row& r) { earlierOrThis.insert(r.text(0)); }));
  Json outstanding = Json::array();
  int64_t outstandingTotal = 0;
  for (const auto& m : movementsOf(c, accountId, false)) {
    if (m.date > statementDate) continue;
    if (!m.reconciliationId.empty() && earlierOrThis.count(m.reconciliationId)) continue;
    outstandingTotal += m.amount;
    outstanding.push_back(movementJson(m, currency));
  }
  return {{"reconciliation", rec},
          {"account",
           {{"id", accountId},
            {"name", account ? account->value("name", std::string()) : std::string()}}},
          {"currency", currency},
          {"statement_date", statementDate},
          {"opening_balance", rec["opening_balance"]},
          {"cleared", cleared},
          {"cleared_total", money::make(clearedTotal, currency)},
          {"closing_balance", rec["closing_balance"]},
          {"outstanding", outstanding},
          {"outstanding_total", money::make(outstandingTotal, currency)}};
}

books::Table reportTable(const Json& r, const std::string& companyName) {
  books::Table t;
  std::string currency = r.value("currency", std::string());
  t.title = "Bank Reconciliation";
  t.subtitle = companyName + " · " + r["account"].value("name", std::string()) +
               " · Statement date " + r.value("statement_date", std::string());
  t.currency = currency;
  t.columns = {"Date", "Description", "Reference", "Amount"};
  t.numeric = {false, false, false, true};
  auto amount = [](const Json& m) { return money::read(m).value_or(money::Value{}).amount; };
  auto money = [&](const std::string& label, const Json& value, bool bold) {
    books::TableRow row;
    row.cells = {{label}, {""}, {""}, {"", true, amount(value)}};
    row.bold = bold;
    t.rows.push_back(row);
  };
  auto heading = [&](const std::string& label) {
    books::TableRow row;
    row.cells = {{label}, {""}, {""}, {""}};
    row.bold = true;
    t.rows.push_back(row);
  };
  money("Opening balance", r["opening_balance"], true);
  heading("Cleared items");
  for (const auto& l : r["cleared"]) {
    t.rows.push_back({{{l.value("date", std::string())},
                       {l.value("description", std::string())},
                       {l.value("reference", std::string())},
                       {"", true, amount(l["amount"])}},
                      false});
  }
  money("Total cleared", r["cleared_total"], true);
  money("Closing balance", r["closing_balance"], true);
  heading("Outstanding items");
  for (const auto& m : r["outstanding"]) {
    std::string what = m.value("memo", std::string());
    t.rows.push_back({{{m.value("date", std::string())},
                       {what},
                       {m.value("reference", std::string())},
                       {"", true, amount(m["amount"])}},
                      false});
  }
  money("Total outstanding", r["outstanding_total"], true);
  return t;
}

void refuseIfReconciled(sql::Conn& c, const std::string& entryId, const std::string& what) {
  if (entryId.empty()) return;
  std::string statementDate;
  check(
      c.query("SELECT r.statement_date FROM bank_reconciled b JOIN bank_reconciliations r "
              "ON r.id = b.reconciliation_id WHERE b.entry_id = ? LIMIT 1",
              {entryId}, [&](const sql::Row& r) { statementDate = r.text(0); }));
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
