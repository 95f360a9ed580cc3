/*
 * Decides whether one pushed change to a record may be kept, and refuses it by throwing a code
 * with a sentence for the user. Creates and updates go through validate, which picks the rule for
 * the model; deletes go through checkDelete. The rules share small field checks that stop at the
 * first problem, and they query the database for references, duplicates, postings and period
 * locks. Whether an entry's debits equal its credits is not judged here, since a single line
 * cannot show that.
 */
#include "books/record_rules.h"

#include "bank/reconcile.h"
#include "books/chart.h"
#include "books/dates.h"
#include "books/errors.h"
#include "books/money.h"
#include "books/recurring.h"
#include "corb/models.h"
#include "db/check.h"
#include "values.h"

namespace corb::server::books::rules {

// Leaves by exception, and the checks below rely on it: many use a value right after refusing the
// case where it is missing.
void refuse(std::string code, std::string message) {
  throw Refusal{std::move(code), std::move(message)};
}

void invalid(std::string message) {
  refuse("VALIDATION_ERROR", std::move(message));
}

namespace {

// A member that must be a text (or absent/null when optional).
void requireTextField(const Json& d, const char* key, size_t max, bool required) {
  const Json* m = member(d, key);
  if (!m || m->is_null()) {
    if (required) invalid(std::string(key) + " is required");
    return;
  }
  if (!m->is_string()) invalid(std::string(key) + " must be text");
  const std::string& s = m->get_ref<const std::string&>();
  // Text made only of spaces, tabs or line breaks counts as missing when the field is required.
  if (required && s.find_first_not_of(" \t\r\n") == std::string::npos) {
    invalid(std::string(key) + " is required");
  }
  // The limit counts bytes, so letters outside ASCII use up more than one each.
  if (s.size() > max) invalid(std::string(key) + " is too long");
}

// An id reference: absent, null, "" or the id of a live record of `model`.
void requireRef(sql::Conn& c, const Json& d, const char* key, const char* model) {
  const Json* m = member(d, key);
  if (!m || m->is_null()) return;
  if (!m->is_string()) invalid(std::string(key) + " must be an id");
  const std::string& id = m->get_ref<const std::string&>();
  // Only a live record will do; a reference to a deleted one is refused like an unknown id.
  if (!id.empty() && !store::live(c, model, id)) {
    invalid(std::string(key) + " names a record that does not exist");
  }
}

// An empty currency means that any valid one is accepted. Otherwise the amount must match it, as
// lines must match their document.
void requireMoney(const Json& d, const char* key, bool required, const std::string& currency = "") {
  const Json* m = member(d, key);
  if (!m || m->is_null()) {
    if (required) invalid(std::string(key) + " is required");
    return;
  }
  std::string why;
  auto v = money::read(*m, &why);
  // The reader's reason completes the sentence begun by the field name, as in "unit_price must
  // have an amount and a currency".
  if (!v) invalid(std::string(key) + " " + why);
  if (!currency.empty() && v->currency != currency) {
    invalid(std::string(key) + " must be in " + currency);
  }
}

void requireBool(const Json& d, const char* key) {
  const Json* m = member(d, key);
  if (m && !m->is_null() && !m->is_boolean()) invalid(std::string(key) + " must be true or false");
}

void requireDate(const Json& d, const char* key, bool required) {
  const Json* m = member(d, key);
  // An empty string counts as no date, so an optional date can be cleared that way.
  if (!m || m->is_null() || (m->is_string() && m->get<std::string>().empty())) {
    if (required) invalid(std::string(key) + " is required");
    return;
  }
  if (!m->is_string() || !dates::parse(m->get<std::string>())) {
    invalid(std::string(key) + " must be a date (YYYY-MM-DD)");
  }
}

bool exists(sql::Conn& c, const std::string& sql, std::initializer_list<sql::Value> params) {
  bool found = false;
  check(c.query(sql, params, [&](const sql::Row&) { found = true; }));
  return found;
}

bool accountHasPostings(sql::Conn& c, const std::string& id) {
  return exists(c,
                "SELECT 1 FROM records WHERE model = 'journal_lines' AND deleted = 0 AND "
                "json_extract(data, '$.account_id') = ? LIMIT 1",
                {id});
}

}  // namespace

// An entry that is missing or deleted gives an empty date instead of a refusal, so the caller has
// to handle that case.
std::string periodDateOf(sql::Conn& c, const std::string& entryId) {
  auto entry = store::live(c, "journal_entries", entryId);
  return entry ? text(*entry, "entry_date") : std::string();
}

// A line model is recognised by its parent being a document kind. Everything else gives null,
// including models with no parent.
const DocKind* kindOfLineModel(const std::string& model) {
  const corb::models::Model* m = corb::models::find(model);
  return m && !m->parent.empty() ? docKind(std::string(m->parent)) : nullptr;
}

Json draftOwner(sql::Conn& c, const DocKind& k, const std::string& docId) {
  auto doc = store::live(c, k.path, docId);
  if (!doc) invalid(k.lineKey + " names a " + k.display + " that does not exist");
  // A document without a status is treated as a draft, so its lines stay open to change.
  std::string status = doc->value("status", std::string("draft"));
  if (status != "draft") {
    refuse("DOCUMENT_LOCKED", k.display + " " + doc->value("number", std::string()) + " is " +
                                  status + "; its lines cannot be changed");
  }
  return *doc;
}

namespace {

// ---- per-model rules -------------------------------------------------------------------

void checkCompany(sql::Conn& c, const Json& d, const std::optional<store::Stored>& before,
                  const Pusher& who) {
  requireTextField(d, "name", 200, true);
  std::string cur = text(d, "base_currency");
  if (!money::isCurrency(cur)) invalid("base_currency must be a three-letter currency code");
  requireDate(d, "locked_through", false);
  std::string fy = text(d, "fiscal_year_start");
  // The year 2000 is put in front to make a full date, so "07-01" is checked as 2000-07-01. As a
  // leap year it also lets "02-29" through.
  if (!fy.empty() && !(fy.size() == 5 && fy[2] == '-' && dates::parse("2000-" + fy))) {
    invalid("fiscal_year_start must be a month and day (MM-DD)");
  }
  // A new or previously deleted company counts as having no lock. Setting, moving or clearing the
  // date all differ from the old value and need the permission, while resending the same date does
  // not.
  std::string lockBefore = before && !before->deleted ? text(before->data, "locked_through") : "";
  if (text(d, "locked_through") != lockBefore && !who.canMovePeriodLock) {
    refuse("FORBIDDEN", "Only the owner can move the period lock");
  }
  // Applies only when the push would add a live company, so ordinary edits to the existing one
  // pass.
  if ((!before || before->deleted) && company(c)) {
    invalid("This server keeps one company; change the existing one instead");
  }
}

void checkAccount(sql::Conn& c, const std::string& id, const Json& d,
                  const std::optional<store::Stored>& before) {
  requireTextField(d, "code", 20, true);
  requireTextField(d, "name", 200, true);
  std::string type = text(d, "type");
  if (!isAccountType(type))
    invalid("type must be one of asset, liability, equity, income, expense");
  requireTextField(d, "subtype", 60, false);
  requireBool(d, "is_active");
  requireBool(d, "is_system");
  requireRef(c, d, "parent_id", "accounts");
  if (text(d, "parent_id") == id) invalid("An account cannot be its own parent");
  // The account's own id is left out of the search, or every update that keeps its code would
  // clash with itself.
  if (exists(c,
             "SELECT 1 FROM records WHERE model = 'accounts' AND deleted = 0 AND id <> ? AND "
             "json_extract(data, '$.code') = ? LIMIT 1",
             {id, text(d, "code")})) {
    invalid("Another account already has the code " + text(d, "code"));
  }
  // These limits protect an account already in use, so a new or previously deleted one is exempt.
  if (before && !before->deleted) {
    const Json& old = before->data;
    // The stored flag decides, not the pushed one, so clearing is_system in the same change does
    // not open the type to edits.
    if (old.value("is_system", false) &&
        (text(old, "type") != type || text(old, "subtype") != text(d, "subtype"))) {
      refuse("SYSTEM_ACCOUNT", "The type of a system account cannot change");
    }
    // Reports place an account by its type, so changing it would move amounts that are already
    // posted.
    if (text(old, "type") != type && accountHasPostings(c, id)) {
      refuse("IN_USE", "This account has postings, so its type cannot change");
    }
  }
}

void checkTaxRate(sql::Conn& c, const Json& d) {
  requireTextField(d, "name", 100, true);
  auto bps = optInt(d, "rate_bps");
  // Basis points: 1800 is 18 percent, and 10000, the upper limit, is 100 percent.
  if (!bps || *bps < 0 || *bps > 10000) invalid("rate_bps must be a whole number from 0 to 10000");
  requireRef(c, d, "sales_account_id", "accounts");
  requireRef(c, d, "purchase_account_id", "accounts");
  requireBool(d, "is_active");
}

void checkContact(sql::Conn& c, const Json& d) {
  (void)c;
  requireTextField(d, "name", 200, true);
  std::string kind = text(d, "kind");
  if (kind != "customer" && kind != "supplier" && kind != "both") {
    invalid("kind must be customer, supplier or both");
  }
  const Json* terms = member(d, "payment_terms_days");
  // Absent and null both mean no terms; a present value must be a whole number from 0 to 3650.
  if (terms && !terms->is_null()) {
    auto t = optInt(d, "payment_terms_days");
    if (!t || *t < 0 || *t > 3650) invalid("payment_terms_days must be a whole number of days");
  }
  std::string cur = text(d, "default_currency");
  if (!cur.empty() && !money::isCurrency(cur)) {
    invalid("default_currency must be a three-letter currency code");
  }
  requireBool(d, "is_active");
}

void checkItem(sql::Conn& c, const std::string& id, const Json& d) {
  requireTextField(d, "name", 200, true);
  requireTextField(d, "sku", 60, false);
  requireMoney(d, "unit_price", false);
  requireMoney(d, "unit_cost", false);
  requireRef(c, d, "income_account_id", "accounts");
  requireRef(c, d, "expense_account_id", "accounts");
  requireRef(c, d, "default_tax_rate_id", "tax_rates");
  requireBool(d, "is_active");
  std::string sku = text(d, "sku");
  // The SKU is optional, so the duplicate search is skipped when it is empty; otherwise two items
  // without one would clash.
  if (!sku.empty() && exists(c,
                             "SELECT 1 FROM records WHERE model = 'items' AND deleted = 0 AND "
                             "id <> ? AND json_extract(data, '$.sku') = ? LIMIT 1",
                             {id, sku})) {
    invalid("Another item already has the SKU " + sku);
  }
}

void checkDocumentLine(sql::Conn& c, const std::string& model, const Json& d) {
  // The lookup is dereferenced unchecked, so the model must be a document's line model. validate
  // tests this before calling.
  const DocKind& k = *kindOfLineModel(model);
  std::string ownerId = text(d, k.lineKey.c_str());
  if (ownerId.empty()) invalid(k.lineKey + " is required");
  // Adding or editing a line needs a live draft owner, and the owner's currency then binds the
  // amounts on the line.
  Json owner = draftOwner(c, k, ownerId);
  std::string currency = owner.value("currency", std::string());
  // Allocations point at an invoice or bill and carry one amount, so they return before the
  // quantity and price rules, which would refuse them.
  if (model == "payment_allocations") {
    std::string type = text(d, "document_type");
    if (type != "invoice" && type != "bill") invalid("document_type must be invoice or bill");
    requireTextField(d, "document_id", 64, true);
    requireMoney(d, "amount", true, currency);
    return;
  }
  auto qty = optInt(d, "quantity");
  if (!qty || *qty < 0) invalid("quantity must be a whole number of 0 or more");
  requireMoney(d, "unit_price", true, currency);
  requireTextField(d, "description", 2000, false);
  requireRef(c, d, "item_id", "items");
  requireRef(c, d, "tax_rate_id", "tax_rates");
  requireRef(c, d, "account_id", "accounts");
}

void checkJournalEntry(sql::Conn& c, const Json& d) {
  requireDate(d, "entry_date", true);
  requireTextField(d, "reference", 100, false);
  requireTextField(d, "memo", 4000, false);
  requireRef(c, d, "reverses_id", "journal_entries");
  // The date must have passed the check above, since the period check works from its text.
  checkPeriodOpen(c, text(d, "entry_date"));
}

void checkJournalLine(sql::Conn& c, const Json& d) {
  std::string entryId = text(d, "journal_entry_id");
  if (entryId.empty()) invalid("journal_entry_id is required");
  // find is used instead of live because the stored record also carries the locked flag tested
  // below.
  auto entry = store::find(c, "journal_entries", entryId);
  if (!entry || entry->deleted) invalid("journal_entry_id names an entry that does not exist");
  if (entry->locked) {
    refuse("LOCKED", "This entry was posted from a document; void the document instead");
  }
  // A line has no date of its own; the period it falls in is that of its entry.
  checkPeriodOpen(c, text(entry->data, "entry_date"));
  std::string account = text(d, "account_id");
  if (account.empty()) invalid("account_id is required");
  requireRef(c, d, "account_id", "accounts");
  requireRef(c, d, "contact_id", "contacts");
  requireMoney(d, "debit", false);
  requireMoney(d, "credit", false);
  // Read again after validation to compare the two sides. Either may be absent, and the currency
  // comparison runs only when both are present.
  auto debit = money::read(d.value("debit", Json()));
  auto credit = money::read(d.value("credit", Json()));
  if (debit && credit && debit->currency != credit->currency) {
    invalid("debit and credit must be in the same currency");
  }
  // A negative debit would be a credit in disguise, so the side is always told by the field and
  // not by the sign.
  if (debit && debit->amount < 0) invalid("debit cannot be negative");
  if (credit && credit->amount < 0) invalid("credit cannot be negative");
  requireTextField(d, "memo", 2000, false);
}

}  // namespace

// Expects the complete new record in d and the stored one, if there is one, in before. The first
// matching model decides, and a model with no rule here returns without a refusal.
void validate(sql::Conn& c, const PushChange& ch, const Json& d,
              const std::optional<store::Stored>& before, const Pusher& who) {
  const std::string& m = ch.model;
  if (m == "companies") return checkCompany(c, d, before, who);
  if (m == "accounts") return checkAccount(c, ch.id, d, before);
  if (m == "tax_rates") return checkTaxRate(c, d);
  if (m == "contacts") return checkContact(c, d);
  if (m == "items") return checkItem(c, ch.id, d);
  // Covers the lines of every document kind through one lookup. Journal lines have their own rule
  // further down.
  if (kindOfLineModel(m)) return checkDocumentLine(c, m, d);
  if (m == "journal_entries") return checkJournalEntry(c, d);
  if (m == "journal_lines") return checkJournalLine(c, d);
  if (m == recurring::kModel) return recurring::checkTemplate(c, d);
}

// Works from the stored record, as a delete carries no data to check.
void checkDelete(sql::Conn& c, const PushChange& ch, const store::Stored& before) {
  const std::string& m = ch.model;
  const Json& d = before.data;
  if (m == "companies") refuse("IN_USE", "The company cannot be deleted");
  if (m == "accounts") {
    if (d.value("is_system", false)) refuse("SYSTEM_ACCOUNT", "System accounts cannot be deleted");
    if (accountHasPostings(c, ch.id)) {
      refuse("IN_USE", "This account has postings and cannot be deleted; mark it inactive instead");
    }
  }
  if (m == "contacts") {
    // Drafts do not hold a contact back. Expenses name it as payee_id instead of contact_id, which
    // is why the id is bound twice.
    bool used = exists(c,
                       "SELECT 1 FROM records WHERE deleted = 0 AND ((model IN ('invoices', "
                       "'bills', 'payments') AND json_extract(data, '$.contact_id') = ?) OR "
                       "(model = 'expenses' AND json_extract(data, '$.payee_id') = ?)) AND "
                       "json_extract(data, '$.status') <> 'draft' LIMIT 1",
                       {ch.id, ch.id});
    if (used) refuse("IN_USE", "This contact has posted documents; mark it inactive instead");
  }
  // Removing a line changes its document as much as editing one does, so the owner must still be a
  // draft.
  if (const DocKind* k = kindOfLineModel(m)) draftOwner(c, *k, text(d, k->lineKey.c_str()));
  if (m == "journal_entries") {
    if (before.locked)
      refuse("LOCKED", "This entry was posted from a document; void the document instead");
    checkPeriodOpen(c, text(d, "entry_date"));
  }
  if (m == "journal_lines") {
    auto entry = store::find(c, "journal_entries", text(d, "journal_entry_id"));
    if (before.locked || (entry && entry->locked)) {
      refuse("LOCKED", "This entry was posted from a document; void the document instead");
    }
    // A line whose entry cannot be found has no date to test, so the period check is skipped for
    // it.
    if (entry) checkPeriodOpen(c, text(entry->data, "entry_date"));
  }
}

}  // namespace corb::server::books::rules
