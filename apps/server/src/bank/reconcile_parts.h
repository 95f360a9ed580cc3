// What the pieces of reconciliation share: statement lines as stored, the movements indexed by
// journal line, the matches still standing, and the latest reconciliation of an account.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bank/reconcile.h"
#include "books/errors.h"
#include "corb/json.h"
#include "corb/sqlite.h"

namespace corb::server::bank {

// One line of a bank statement as stored.
struct Line {
  std::string id;
  std::string date;
  std::string description;
  std::string reference;
  int64_t amount = 0;
  std::string reconciliationId;
};

// The columns lineFromRow reads, up to FROM: append the condition.
inline constexpr const char* kLineColumns =
    "SELECT id, txn_date, description, reference, amount, reconciliation_id FROM bank_lines ";
Line lineFromRow(const sql::Row& r);
// The account's lines not yet reconciled, in statement order.
std::vector<Line> openLines(sql::Conn& c, const std::string& accountId);
// The line; 404 when absent.
Line requireLine(sql::Conn& c, const std::string& lineId);
std::string accountOfLine(sql::Conn& c, const std::string& lineId);
Json lineJson(const Line& l, const std::string& currency);

Json movementJson(const Movement& m, const std::string& currency);
std::map<std::string, const Movement*> indexOf(const std::vector<Movement>& ms);

// Confirmed matches still standing, per statement line: every movement still in the ledger and
// their amounts still adding up to the line (a voided payment or an edited entry undoes a match).
std::map<std::string, std::vector<std::string>> validMatches(
    sql::Conn& c, const std::vector<Line>& lines,
    const std::map<std::string, const Movement*>& byId);

struct Latest {
  std::string id;
  std::string statementDate;
  int64_t closing = 0;
  bool found = false;
};

// The account's latest reconciliation not undone (`found` false when none).
Latest latestReconciliation(sql::Conn& c, const std::string& accountId);
// The reconciliation as answered; 404 when absent.
Json reconciliationJson(sql::Conn& c, const std::string& id);

// A required id member of a body; `what` is the field problem when it is missing.
std::string readIdMember(const Json& body, const char* key, books::FieldErrors& errs,
                         const std::string& what);

}  // namespace corb::server::bank
