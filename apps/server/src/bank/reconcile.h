// Reconciling a bank account with its statement lines: the ledger movements not yet reconciled,
// proposed and confirmed matches, movements made from a line, finishing at a statement date and
// closing balance, undoing, and the reconciliation report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "books/reports.h"
#include "corb/json.h"
#include "corb/sqlite.h"

namespace corb::server::bank {

// One movement of a bank account in the ledger: a journal line on the account.
struct Movement {
  std::string journalLineId;
  std::string entryId;
  std::string date;
  int64_t amount = 0;  // debit minus credit on the bank account
  std::string reference;
  std::string memo;
  std::string sourceType;
  std::string sourceId;
  std::string contact;
  std::string reconciliationId;  // "" while not reconciled
};

// The account's movements in date order, leaving out voided documents' entries and the entries
// that reverse them (they cancel out and never reach a bank); `openOnly` leaves out reconciled
// ones.
std::vector<Movement> movements(sql::Conn& c, const std::string& accountId, bool openOnly);

// What a reconciliation screen shows for one account: the statement lines and ledger movements
// still open, with matches confirmed so far and proposals for the rest.
Json workspace(sql::Conn& c, const std::string& accountId);

// Matches one statement line to one or more movements (a split) whose amounts add up to it.
void confirmMatch(sql::Conn& c, const std::string& lineId,
                  const std::vector<std::string>& journalLineIds, const std::string& userId);
void removeMatch(sql::Conn& c, const std::string& lineId);

// Makes the movement a statement line shows is missing, through the documents' own code, and
// matches the line to it. body: {kind: expense | payment | transfer, ...}. Answers
// {kind, id, number, journal_line_id}.
Json createMovement(sql::Conn& c, const std::string& lineId, const Json& body,
                    const std::string& userId);

// Opening balance, cleared total and difference for a statement date and closing balance.
// `openingGiven` is used only for an account's first reconciliation (else it is the previous
// closing balance).
Json summary(sql::Conn& c, const std::string& accountId, const std::string& statementDate,
             int64_t closingBalance, int64_t openingGiven);

// Finishes a reconciliation; refuses unless the difference is zero. Answers the reconciliation.
Json finish(sql::Conn& c, const Json& body, const std::string& userId);
// Undoes the latest reconciliation of its account. Answers the reconciliation.
Json undo(sql::Conn& c, const std::string& reconciliationId, const std::string& userId);
Json listReconciliations(sql::Conn& c, const std::string& accountId);

Json report(sql::Conn& c, const std::string& reconciliationId);
books::Table reportTable(const Json& report, const std::string& companyName);

// Refusals of changes to reconciled movements: a void of a document whose entry is reconciled,
// and pushed changes to reconciled hand-keyed journal entries and their lines.
void refuseIfReconciled(sql::Conn& c, const std::string& entryId, const std::string& what);
void refuseChangeToReconciled(sql::Conn& c, const std::string& model, const std::string& id,
                              const Json& data);

}  // namespace corb::server::bank
