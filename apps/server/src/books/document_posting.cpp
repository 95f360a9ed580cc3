// Posting a draft to the journal: one entry per document, and payments settling the invoices and
// bills they are allocated to.
#include "books/chart.h"
#include "books/document_parts.h"
#include "books/ledger.h"
#include "books/money.h"
#include "corb/timefmt.h"
#include "db/store.h"
#include "values.h"

namespace corb::server::books {
namespace {

// A draft may name no account, or one deleted since it was saved, so posting checks again. The
// dereference at the end relies on throwIfAny throwing once a problem has been added.
Json requireLiveAccount(sql::Conn& c, const std::string& id, const std::string& field,
                        const std::string& message) {
  auto acc = id.empty() ? std::nullopt : store::live(c, "accounts", id);
  if (!acc) {
    FieldErrors errs;
    errs.add(field, message);
    errs.throwIfAny();
  }
  return *acc;
}

// Gives "" for a blank or deleted contact, and the callers then leave the " · name" part out of
// the entry's text.
std::string contactName(sql::Conn& c, const std::string& id) {
  auto contact = store::live(c, "contacts", id);
  return contact ? contact->value("name", std::string()) : std::string();
}

// Posts an invoice or a bill: the total on the control account against an amount, and any tax, for
// each line. An invoice line of 10000 with 2000 tax gives +12000 on receivables, -10000 on income
// and -2000 on tax payable, which add up to zero. A bill has every sign turned round, with
// payables, expense and recoverable tax.
void postLined(sql::Conn& c, const DocKind& k, Json& doc) {
  bool isBill = &k == &billsKind();
  std::string id = doc["id"];
  std::string currency = doc.value("currency", std::string());
  std::string contactId = text(doc, "contact_id");
  if (contactId.empty() || !store::live(c, "contacts", contactId)) {
    FieldErrors errs;
    errs.add("contact_id",
             isBill ? "Choose a supplier before posting." : "Choose a customer before posting.");
    errs.throwIfAny();
  }
  auto lines = store::children(c, k.lineModel, id);
  // The totals are worked out again from the stored lines, because a tax rate may have changed
  // since the draft was saved. The same figures go into the entry and, through setTotals below,
  // into the document.
  Totals t = totalsOf(c, lines);
  if (lines.empty() || t.total <= 0) {
    std::string name = lowerName(k);
    const char* article = std::string("aeiou").find(name[0]) != std::string::npos ? "An " : "A ";
    unprocessable("NOTHING_TO_POST",
                  article + name + " needs at least one line and a total above zero.");
  }
  Json control = isBill ? accountBySubtype(c, "accounts_payable", "Accounts Payable")
                        : accountBySubtype(c, "accounts_receivable", "Accounts Receivable");
  std::string defaultTaxAccount;
  std::vector<Posting> postings;
  FieldErrors errs;
  std::string memoBase = k.display + " " + doc.value("number", std::string());
  for (size_t i = 0; i < lines.size(); ++i) {
    const Json& line = lines[i];
    LineTotals lt = lineTotals(c, line);
    std::string accountId = text(line, "account_id");
    // The line's own account comes first, then the one set on its item, then the sales account for
    // an invoice. A bill has no last resort, so its user must choose.
    if (accountId.empty()) {
      if (auto item = store::live(c, "items", text(line, "item_id"))) {
        accountId = text(*item, isBill ? "expense_account_id" : "income_account_id");
      }
    }
    if (accountId.empty() && !isBill) {
      accountId = accountBySubtype(c, "sales", "Sales Income")["id"].get<std::string>();
    }
    // Only a blank account falls back to another. One that was named but has been deleted is
    // reported, so the amount does not move silently to a different account.
    if (accountId.empty() || !store::live(c, "accounts", accountId)) {
      errs.add("items." + std::to_string(i) + ".account_id",
               isBill ? "Choose an expense account." : "Choose an income account.");
      continue;
    }
    std::string desc = line.value("description", std::string());
    postings.push_back(
        {accountId, "", isBill ? lt.amount : -lt.amount, desc.empty() ? memoBase : desc});
    // The tax goes to the account set on the rate while that account is live, otherwise to the
    // chart's default. The default is looked up at most once and only when needed, so a chart
    // without one can still post documents that do not use it.
    if (lt.tax != 0) {
      std::string taxAccount;
      if (auto rate = store::live(c, "tax_rates", text(line, "tax_rate_id"))) {
        taxAccount = text(*rate, isBill ? "purchase_account_id" : "sales_account_id");
        if (!taxAccount.empty() && !store::live(c, "accounts", taxAccount)) taxAccount.clear();
      }
      if (taxAccount.empty()) {
        if (defaultTaxAccount.empty()) {
          defaultTaxAccount = (isBill ? accountBySubtype(c, "tax_recoverable", "Tax Recoverable")
                                      : accountBySubtype(c, "tax_payable", "Tax Payable"))["id"]
                                  .get<std::string>();
        }
        taxAccount = defaultTaxAccount;
      }
      postings.push_back({taxAccount, "", isBill ? lt.tax : -lt.tax, "Tax on " + memoBase});
    }
  }
  // This has to come before writeEntry: lines with a problem were skipped above, so the postings
  // would not balance the total.
  errs.throwIfAny();
  // The control posting goes first and is the only one that carries the contact.
  postings.insert(postings.begin(), {control["id"].get<std::string>(), contactId,
                                     isBill ? -t.total : t.total, memoBase});
  // The source type is the path without its last letter: "invoices" gives "invoice" and "bills"
  // gives "bill".
  EntryHeader h{
      doc.value("number", std::string()),
      doc.value("txn_date", std::string()),
      memoBase + (contactName(c, contactId).empty() ? "" : " · " + contactName(c, contactId)),
      k.path.substr(0, k.path.size() - 1),
      id,
      "",
      currency};
  std::string entryId = writeEntry(c, h, postings);
  // Outstanding starts at the full total here, and payments take their allocations off it through
  // applyToDocument.
  setTotals(doc, t, currency);
  doc["journal_entry_id"] = entryId;
}

// Posts the net amount to the expense account and any tax to a tax account, against the account it
// was paid from. An amount of 10000 with 2000 tax gives +10000, +2000 and -12000.
void postExpense(sql::Conn& c, Json& doc) {
  std::string currency = doc.value("currency", std::string());
  Json expense = requireLiveAccount(c, text(doc, "account_id"), "account_id",
                                    "Choose the expense account before posting.");
  Json paidFrom = requireLiveAccount(c, text(doc, "paid_from_id"), "paid_from_id",
                                     "Choose the bank or cash account it was paid from.");
  int64_t amount = amountOf(doc, "amount");
  // The tax follows the rate as it stands now, not the figure saved in the draft; tax and total
  // are set again below to match the entry.
  int64_t tax = money::taxOn(amount, rateBps(c, text(doc, "tax_rate_id"))).value_or(0);
  if (amount <= 0) {
    FieldErrors errs;
    errs.add("amount", "Enter an amount above zero.");
    errs.throwIfAny();
  }
  std::string memo = "Expense " + doc.value("number", std::string());
  std::string payee = text(doc, "payee_id");
  std::vector<Posting> postings = {{expense["id"], payee, amount, memo}};
  if (tax != 0) {
    std::string taxAccount;
    if (auto rate = store::live(c, "tax_rates", text(doc, "tax_rate_id"))) {
      taxAccount = text(*rate, "purchase_account_id");
      if (!taxAccount.empty() && !store::live(c, "accounts", taxAccount)) taxAccount.clear();
    }
    // As for bills, a rate with no live purchase account falls back to the chart's recoverable tax
    // account.
    if (taxAccount.empty()) {
      taxAccount = accountBySubtype(c, "tax_recoverable", "Tax Recoverable")["id"];
    }
    postings.push_back({taxAccount, "", tax, "Tax on " + memo});
  }
  postings.push_back({paidFrom["id"], payee, -(amount + tax), memo});
  std::string name = contactName(c, payee);
  EntryHeader h{doc.value("number", std::string()),
                doc.value("txn_date", std::string()),
                memo + (name.empty() ? "" : " · " + name),
                "expense",
                doc["id"],
                "",
                currency};
  doc["journal_entry_id"] = writeEntry(c, h, postings);
  doc["tax"] = money::make(tax, currency);
  doc["total"] = money::make(amount + tax, currency);
}

// Checks each allocation against its document as it stands now, writes one entry for the whole
// payment, then settles the documents. The entry uses the full amount rather than the applied
// part, so any unapplied rest also lands on the contact's control account.
void postPayment(sql::Conn& c, Json& doc) {
  std::string id = doc["id"];
  std::string kind = doc.value("kind", std::string());
  std::string currency = doc.value("currency", std::string());
  std::string contactId = text(doc, "contact_id");
  FieldErrors errs;
  if (contactId.empty() || !store::live(c, "contacts", contactId)) {
    errs.add("contact_id", kind == "made" ? "Choose the supplier before posting."
                                          : "Choose the customer before posting.");
  }
  errs.throwIfAny();
  Json bank = requireLiveAccount(c, text(doc, "account_id"), "account_id",
                                 "Choose the bank or cash account before posting.");
  int64_t amount = amountOf(doc, "amount");
  if (amount <= 0) {
    errs.add("amount", "Enter an amount above zero.");
    errs.throwIfAny();
  }
  std::string docModel = kind == "made" ? "bills" : "invoices";
  auto allocations = store::children(c, "payment_allocations", id);
  int64_t applied = 0;
  // Several allocations may name the same document, so they are summed before the check. With
  // 10000 outstanding, two allocations of 6000 would each pass alone, but the second brings the
  // sum to 12000 and is reported.
  std::map<std::string, int64_t> perDocument;
  for (size_t i = 0; i < allocations.size(); ++i) {
    const Json& a = allocations[i];
    std::string p = "items." + std::to_string(i) + ".";
    std::string docId = text(a, "document_id");
    int64_t value = amountOf(a, "amount");
    auto target = store::live(c, docModel, docId);
    if (!target) {
      errs.add(p + "document_id", "The document does not exist.");
      continue;
    }
    std::string number = target->value("number", std::string());
    // The checks form a chain, so an allocation reports only its first problem, and only one that
    // passes the earlier checks counts towards its document.
    if (target->value("status", std::string()) != "posted") {
      errs.add(p + "document_id", number + " is not posted.");
    } else if (text(*target, "contact_id") != contactId) {
      errs.add(p + "document_id", number + " belongs to another contact.");
    } else if (target->value("currency", std::string()) != currency) {
      errs.add(p + "document_id", number + " is in another currency.");
    } else if (value <= 0) {
      errs.add(p + "amount", "Allocate more than zero.");
    } else {
      perDocument[docId] += value;
      if (perDocument[docId] > amountOf(*target, "outstanding")) {
        errs.add(p + "amount", number + " has only " +
                                   money::format(amountOf(*target, "outstanding"), currency) +
                                   " outstanding.");
      }
    }
    applied += value;
  }
  errs.throwIfAny();
  // Allocating less than the amount is fine; the difference is kept as unapplied.
  if (applied > amount) {
    unprocessable("OVER_APPLIED", "The allocations add up to more than the payment.");
  }
  Json control = kind == "made" ? accountBySubtype(c, "accounts_payable", "Accounts Payable")
                                : accountBySubtype(c, "accounts_receivable", "Accounts Receivable");
  std::string memo = "Payment " + doc.value("number", std::string());
  std::vector<Posting> postings;
  // A payment made of 5000 puts +5000 on payables and -5000 on the bank; one received puts +5000
  // on the bank and -5000 on receivables.
  if (kind == "made") {
    postings = {{control["id"], contactId, amount, memo}, {bank["id"], contactId, -amount, memo}};
  } else {
    postings = {{bank["id"], contactId, amount, memo}, {control["id"], contactId, -amount, memo}};
  }
  std::string name = contactName(c, contactId);
  EntryHeader h{doc.value("number", std::string()),
                doc.value("txn_date", std::string()),
                memo + (name.empty() ? "" : " · " + name),
                "payment",
                id,
                "",
                currency};
  doc["journal_entry_id"] = writeEntry(c, h, postings);
  // Documents are settled only after every check has passed and the entry is written, once each
  // with their summed allocations.
  for (const auto& [docId, value] : perDocument) applyToDocument(c, docModel, docId, value);
  doc["applied"] = money::make(applied, currency);
  doc["unapplied"] = money::make(amount - applied, currency);
}

}  // namespace

// Adds `delta` to a settled document's paid amount (and takes it off its outstanding).
void applyToDocument(sql::Conn& c, const std::string& model, const std::string& id, int64_t delta) {
  // A delta of 4000 on a document with 0 paid and 10000 outstanding gives 4000 and 6000, so the
  // two still add up to the same total. No limit is checked here; postPayment compares with
  // outstanding beforehand. A document that is no longer live is skipped.
  auto doc = store::live(c, model, id);
  if (!doc) return;
  std::string cur = doc->value("currency", std::string());
  (*doc)["paid"] = money::make(amountOf(*doc, "paid") + delta, cur);
  (*doc)["outstanding"] = money::make(amountOf(*doc, "outstanding") - delta, cur);
  store::put(c, model, *doc);
}

Json postDocument(sql::Conn& c, const DocKind& k, const std::string& id,
                  const std::string& userId) {
  // loadDraft comes first so that a document already posted cannot get a second journal entry, and
  // the period check runs before anything is written.
  Json doc = loadDraft(c, k, id);
  checkPeriodOpen(c, doc.value("txn_date", std::string()));
  if (&k == &expensesKind()) {
    postExpense(c, doc);
  } else if (&k == &paymentsKind()) {
    postPayment(c, doc);
  } else {
    postLined(c, k, doc);
  }
  // The posting functions above change `doc` only in memory. This put saves their figures and the
  // journal entry's id together with the new status, so it must follow them.
  doc["status"] = "posted";
  doc["posted_at"] = utcText(nowUnix());
  doc["posted_by"] = userId;
  store::put(c, k.path, doc);
  return readDocument(c, k, id);
}

}  // namespace corb::server::books
