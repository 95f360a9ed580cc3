// Making the movement a statement line shows is missing (an expense, a payment of an invoice or
// bill, or a transfer) through the documents' own code, and matching the line to it.
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "bank/imports.h"
#include "bank/reconcile_parts.h"
#include "books/chart.h"
#include "books/documents.h"
#include "books/ledger.h"
#include "books/money.h"
#include "db/store.h"
#include "values.h"

namespace corb::server::bank {
namespace {

using books::FieldErrors;

// The journal line of an entry on the bank account (documents post exactly one).
std::string bankLineOf(sql::Conn& c, const std::string& entryId, const std::string& accountId) {
  // Returns the first line on the account, which is why the entry must not touch the bank account
  // twice.
  for (const auto& l : store::children(c, "journal_lines", entryId)) {
    if (l.value("account_id", std::string()) == accountId) return l.value("id", std::string());
  }
  // Getting here means the entry broke that rule, not that the user chose wrongly, so it is not
  // raised as a books refusal.
  throw std::runtime_error("the new movement has no line on the bank account");
}

}  // namespace

// Each kind fills made and entryId in its own branch, then the shared end finds the bank line and
// confirms the match. confirmMatch repeats its own checks, so the new entry must move exactly the
// line's amount on this account.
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
  // The limit counts bytes. An empty memo falls back to the bank's description, so it stays blank
  // only if both are.
  if (memo.size() > 4000) memo.resize(4000);
  if (memo.empty()) memo = line.description;
  // Expenses and payments take a positive amount and get their direction from the kind of
  // document: a line of -4500 becomes 4500. The transfer below uses the signed amount instead.
  int64_t size = line.amount < 0 ? -line.amount : line.amount;
  FieldErrors errs;
  Json made;
  std::string entryId;
  if (kind == "expense") {
    // An expense takes money out of the account, so its movement could never equal a positive
    // line.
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
    // The payee is optional; a missing, empty or non-text contact_id leaves it out of the draft.
    if (const Json* p = member(body, "contact_id");
        p && p->is_string() && !p->get<std::string>().empty())
      draft["payee_id"] = *p;
    const auto& k = books::expensesKind();
    Json doc = books::saveDraft(c, k, "", draft, userId);
    // The draft is replaced by the posted document, since the journal entry and number used next
    // are read from it.
    doc = books::postDocument(c, k, doc["id"].get<std::string>(), userId);
    made = {{"kind", "expense"}, {"id", doc["id"]}, {"number", doc["number"]}};
    entryId = doc.value("journal_entry_id", std::string());
  } else if (kind == "payment") {
    std::string docId = readIdMember(
        body, "document_id", errs,
        line.amount > 0 ? "Choose the invoice that was paid." : "Choose the bill that was paid.");
    errs.throwIfAny();
    // The sign decides the document: money in pays an invoice, money out pays a bill.
    const char* model = line.amount > 0 ? "invoices" : "bills";
    auto target = store::live(c, model, docId);
    if (!target) books::notFound(line.amount > 0 ? "Invoice not found." : "Bill not found.");
    std::string number = target->value("number", std::string());
    auto outstanding = money::read(target->value("outstanding", Json()));
    // The test for a missing amount must come before the one that reads it.
    if (target->value("status", std::string()) != "posted" || !outstanding ||
        outstanding->amount <= 0) {
      books::unprocessable("NOT_OPEN", number + " is not posted with an amount outstanding.");
    }
    // The payment keeps the full size so that it matches the line; only the allocation is capped.
    // A line of 12000 against 10000 outstanding allocates 10000 and leaves 2000 of the payment
    // unallocated. A line of 5000 allocates 5000 and pays part.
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
    // Both sides on one account would cancel to zero, and bankLineOf could not tell which line to
    // match.
    if (!other.empty() && other == accountId)
      errs.add("account_id", "Choose an account other than this bank account.");
    if (!other.empty() && !errs.has("account_id") && !store::live(c, "accounts", other))
      errs.add("account_id", "The account does not exist.");
    errs.throwIfAny();
    // A transfer is written straight to the ledger without saveDraft or postDocument, so the
    // period is checked here, before a number is drawn.
    books::checkPeriodOpen(c, line.date);
    char number[32];
    // Pads to four digits and grows beyond them: 7 gives TRF-0007 and 12345 gives TRF-12345. The
    // buffer has room for the longest 64-bit number.
    std::snprintf(number, sizeof number, "TRF-%04lld",
                  static_cast<long long>(store::nextNumber(c, "bank_transfers")));
    books::EntryHeader h{
        number,          line.date, "Transfer " + std::string(number) + " · " + memo,
        "bank_transfer", lineId,    "",
        currency};
    // The bank side carries the line's own sign and the other side its opposite, so the entry sums
    // to zero. A line of -20000 puts -20000 on the bank account and 20000 on the other.
    entryId = books::writeEntry(
        c, h, {{accountId, "", line.amount, memo}, {other, "", -line.amount, memo}});
    made = {{"kind", "transfer"}, {"id", entryId}, {"number", number}};
  } else {
    errs.add("kind", "Choose expense, payment or transfer.");
    // An error was added just above, so this throws and the code below always has an entry to work
    // with.
    errs.throwIfAny();
  }
  std::string journalLineId = bankLineOf(c, entryId, accountId);
  confirmMatch(c, lineId, {journalLineId}, userId);
  made["journal_line_id"] = journalLineId;
  return made;
}

}  // namespace corb::server::bank
