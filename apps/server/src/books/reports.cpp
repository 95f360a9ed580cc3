/*
 * Recognises report ids and passes each to the function that computes it, with the journal index
 * settled first for the four reports drawn from the ledger. The ids are listed in both functions,
 * so a new one belongs in each.
 */
#include "books/reports.h"

#include "books/errors.h"
#include "books/reporting.h"
#include "db/journal_index.h"

namespace corb::server::books {

bool isReport(const std::string& id) {
  return id == "trial-balance" || id == "profit-and-loss" || id == "balance-sheet" ||
         id == "general-ledger" || id == "aging/receivables" || id == "aging/payables";
}

Json runReport(sql::Conn& c, const std::string& id, const ReportParams& params) {
  if (id == "trial-balance" || id == "profit-and-loss" || id == "balance-sheet" ||
      id == "general-ledger") {
    journal_index::settle(c);
  }
  if (id == "trial-balance") return reporting::trialBalance(c, params);
  if (id == "profit-and-loss") return reporting::profitAndLoss(c, params);
  if (id == "balance-sheet") return reporting::balanceSheet(c, params);
  if (id == "general-ledger") return reporting::generalLedger(c, params);
  if (id == "aging/receivables") return reporting::aging(c, params, true);
  if (id == "aging/payables") return reporting::aging(c, params, false);
  // No return follows, so notFound must leave by throwing.
  notFound("There is no such report.");
}

}  // namespace corb::server::books
