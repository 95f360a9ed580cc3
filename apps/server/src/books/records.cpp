#include "books/records.h"

#include <set>

#include "bank/reconcile.h"
#include "books/chart.h"
#include "books/dates.h"
#include "books/documents.h"
#include "books/errors.h"
#include "books/money.h"
#include "books/recurring.h"
#include "corb/models.h"
#include "db/check.h"
#include "db/store.h"
#include "values.h"

namespace corb::server::books {
namespace {

// A refusal of one change; becomes {"ok":false,"code","message"}.
struct Refusal {
  std::string code;
  std::string message;
};

[[noreturn]] void refuse(std::string code, std::string message) {
  throw Refusal{std::move(code), std::move(message)};
}
[[noreturn]] void invalid(std::string message) {
  refuse("VALIDATION_ERROR", std::move(message));
}

std::string str(const Json& d, const char* key) {
  const Json* m = member(d, key);
  return (m && m->is_string()) ? m->get<std::string>() : std::string();
}

// A member that must be a text (or absent/null when optional).
void requireTextField(const Json& d, const char* key, size_t max, bool required) {
  const Json* m = member(d, key);
  if (!m || m->is_null()) {
    if (required) invalid(std::string(key) + " is required");
    return;
  }
  if (!m->is_string()) invalid(std::string(key) + " must be text");
  const std::string& s = m->get_ref<const std::string&>();
  if (required && s.find_first_not_of(" \t\r\n") == std::string::npos) {
    invalid(std::string(key) + " is required");
  }
  if (s.size() > max) invalid(std::string(key) + " is too long");
}

// An id reference: absent, null, "" or the id of a live record of `model`.
void requireRef(sql::Conn& c, const Json& d, const char* key, const char* model) {
  const Json* m = member(d, key);
  if (!m || m->is_null()) return;
  if (!m->is_string()) invalid(std::string(key) + " must be an id");
  const std::string& id = m->get_ref<const std::string&>();
  if (!id.empty() && !store::live(c, model, id)) {
    invalid(std::string(key) + " names a record that does not exist");
  }
}

void requireMoney(const Json& d, const char* key, bool required, const std::string& currency = "") {
  const Json* m = member(d, key);
  if (!m || m->is_null()) {
    if (required) invalid(std::string(key) + " is required");
    return;
  }
  std::string why;
  auto v = money::read(*m, &why);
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

std::string periodDateOf(sql::Conn& c, const std::string& entryId) {
  auto entry = store::live(c, "journal_entries", entryId);
  return entry ? str(*entry, "entry_date") : std::string();
}

// The posted document kind whose lines the model holds; journal lines belong to no such kind.
const DocKind* kindOfLineModel(const std::string& model) {
  const corb::models::Model* m = corb::models::find(model);
  return m && !m->parent.empty() ? docKind(std::string(m->parent)) : nullptr;
}

// The owning document of a line, which must be a draft for its lines to change.
Json draftOwner(sql::Conn& c, const DocKind& k, const std::string& docId) {
  auto doc = store::live(c, k.path, docId);
  if (!doc) invalid(k.lineKey + " names a " + k.display + " that does not exist");
  std::string status = doc->value("status", std::string("draft"));
  if (status != "draft") {
    refuse("DOCUMENT_LOCKED", k.display + " " + doc->value("number", std::string()) + " is " +
                                  status + "; its lines cannot be changed");
  }
  return *doc;
}

// ---- per-model rules -------------------------------------------------------------------

void checkCompany(sql::Conn& c, const Json& d, const std::optional<store::Stored>& before,
                  const Pusher& who) {
  requireTextField(d, "name", 200, true);
  std::string cur = str(d, "base_currency");
  if (!money::isCurrency(cur)) invalid("base_currency must be a three-letter currency code");
  requireDate(d, "locked_through", false);
  std::string fy = str(d, "fiscal_year_start");
  if (!fy.empty() && !(fy.size() == 5 && fy[2] == '-' && dates::parse("2000-" + fy))) {
    invalid("fiscal_year_start must be a month and day (MM-DD)");
  }
  std::string lockBefore = before && !before->deleted ? str(before->data, "locked_through") : "";
  if (str(d, "locked_through") != lockBefore && !who.canMovePeriodLock) {
    refuse("FORBIDDEN", "Only the owner can move the period lock");
  }
  if ((!before || before->deleted) && company(c)) {
    invalid("This server keeps one company; change the existing one instead");
  }
}

void checkAccount(sql::Conn& c, const std::string& id, const Json& d,
                  const std::optional<store::Stored>& before) {
  requireTextField(d, "code", 20, true);
  requireTextField(d, "name", 200, true);
  std::string type = str(d, "type");
  if (!isAccountType(type))
    invalid("type must be one of asset, liability, equity, income, expense");
  requireTextField(d, "subtype", 60, false);
  requireBool(d, "is_active");
  requireBool(d, "is_system");
  requireRef(c, d, "parent_id", "accounts");
  if (str(d, "parent_id") == id) invalid("An account cannot be its own parent");
  if (exists(c,
             "SELECT 1 FROM records WHERE model = 'accounts' AND deleted = 0 AND id <> ? AND "
             "json_extract(data, '$.code') = ? LIMIT 1",
             {id, str(d, "code")})) {
    invalid("Another account already has the code " + str(d, "code"));
  }
  if (before && !before->deleted) {
    const Json& old = before->data;
    if (old.value("is_system", false) &&
        (str(old, "type") != type || str(old, "subtype") != str(d, "subtype"))) {
      refuse("SYSTEM_ACCOUNT", "The type of a system account cannot change");
    }
    if (str(old, "type") != type && accountHasPostings(c, id)) {
      refuse("IN_USE", "This account has postings, so its type cannot change");
    }
  }
}

void checkTaxRate(sql::Conn& c, const Json& d) {
  requireTextField(d, "name", 100, true);
  auto bps = optInt(d, "rate_bps");
  if (!bps || *bps < 0 || *bps > 10000) invalid("rate_bps must be a whole number from 0 to 10000");
  requireRef(c, d, "sales_account_id", "accounts");
  requireRef(c, d, "purchase_account_id", "accounts");
  requireBool(d, "is_active");
}

void checkContact(sql::Conn& c, const Json& d) {
  (void)c;
  requireTextField(d, "name", 200, true);
  std::string kind = str(d, "kind");
  if (kind != "customer" && kind != "supplier" && kind != "both") {
    invalid("kind must be customer, supplier or both");
  }
  const Json* terms = member(d, "payment_terms_days");
  if (terms && !terms->is_null()) {
    auto t = optInt(d, "payment_terms_days");
    if (!t || *t < 0 || *t > 3650) invalid("payment_terms_days must be a whole number of days");
  }
  std::string cur = str(d, "default_currency");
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
  std::string sku = str(d, "sku");
  if (!sku.empty() && exists(c,
                             "SELECT 1 FROM records WHERE model = 'items' AND deleted = 0 AND "
                             "id <> ? AND json_extract(data, '$.sku') = ? LIMIT 1",
                             {id, sku})) {
    invalid("Another item already has the SKU " + sku);
  }
}

void checkDocumentLine(sql::Conn& c, const std::string& model, const Json& d) {
  const DocKind& k = *kindOfLineModel(model);
  std::string ownerId = str(d, k.lineKey.c_str());
  if (ownerId.empty()) invalid(k.lineKey + " is required");
  Json owner = draftOwner(c, k, ownerId);
  std::string currency = owner.value("currency", std::string());
  if (model == "payment_allocations") {
    std::string type = str(d, "document_type");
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
  checkPeriodOpen(c, str(d, "entry_date"));
}

void checkJournalLine(sql::Conn& c, const Json& d) {
  std::string entryId = str(d, "journal_entry_id");
  if (entryId.empty()) invalid("journal_entry_id is required");
  auto entry = store::find(c, "journal_entries", entryId);
  if (!entry || entry->deleted) invalid("journal_entry_id names an entry that does not exist");
  if (entry->locked) {
    refuse("LOCKED", "This entry was posted from a document; void the document instead");
  }
  checkPeriodOpen(c, str(entry->data, "entry_date"));
  std::string account = str(d, "account_id");
  if (account.empty()) invalid("account_id is required");
  requireRef(c, d, "account_id", "accounts");
  requireRef(c, d, "contact_id", "contacts");
  requireMoney(d, "debit", false);
  requireMoney(d, "credit", false);
  auto debit = money::read(d.value("debit", Json()));
  auto credit = money::read(d.value("credit", Json()));
  if (debit && credit && debit->currency != credit->currency) {
    invalid("debit and credit must be in the same currency");
  }
  if (debit && debit->amount < 0) invalid("debit cannot be negative");
  if (credit && credit->amount < 0) invalid("credit cannot be negative");
  requireTextField(d, "memo", 2000, false);
}

// Rules for keeping a record valid after a create or update.
void validate(sql::Conn& c, const PushChange& ch, const Json& d,
              const std::optional<store::Stored>& before, const Pusher& who) {
  const std::string& m = ch.model;
  if (m == "companies") return checkCompany(c, d, before, who);
  if (m == "accounts") return checkAccount(c, ch.id, d, before);
  if (m == "tax_rates") return checkTaxRate(c, d);
  if (m == "contacts") return checkContact(c, d);
  if (m == "items") return checkItem(c, ch.id, d);
  if (kindOfLineModel(m)) return checkDocumentLine(c, m, d);
  if (m == "journal_entries") return checkJournalEntry(c, d);
  if (m == "journal_lines") return checkJournalLine(c, d);
  if (m == recurring::kModel) return recurring::checkTemplate(c, d);
}

// Rules for deleting a live record.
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
    bool used = exists(c,
                       "SELECT 1 FROM records WHERE deleted = 0 AND ((model IN ('invoices', "
                       "'bills', 'payments') AND json_extract(data, '$.contact_id') = ?) OR "
                       "(model = 'expenses' AND json_extract(data, '$.payee_id') = ?)) AND "
                       "json_extract(data, '$.status') <> 'draft' LIMIT 1",
                       {ch.id, ch.id});
    if (used) refuse("IN_USE", "This contact has posted documents; mark it inactive instead");
  }
  if (const DocKind* k = kindOfLineModel(m)) draftOwner(c, *k, str(d, k->lineKey.c_str()));
  if (m == "journal_entries") {
    if (before.locked)
      refuse("LOCKED", "This entry was posted from a document; void the document instead");
    checkPeriodOpen(c, str(d, "entry_date"));
  }
  if (m == "journal_lines") {
    auto entry = store::find(c, "journal_entries", str(d, "journal_entry_id"));
    if (before.locked || (entry && entry->locked)) {
      refuse("LOCKED", "This entry was posted from a document; void the document instead");
    }
    if (entry) checkPeriodOpen(c, str(entry->data, "entry_date"));
  }
}

// After a change, drafts whose lines moved get fresh totals.
void afterChange(sql::Conn& c, const std::string& model, const Json& before, const Json& after) {
  const DocKind* k = kindOfLineModel(model);
  if (!k) return;
  std::set<std::string> owners;
  for (const Json* d : {&before, &after}) {
    std::string id = str(*d, k->lineKey.c_str());
    if (!id.empty()) owners.insert(id);
  }
  for (const auto& id : owners) recomputeDraft(c, *k, id);
}

Json conflictResult(const store::Stored& s, const std::string& message) {
  return {{"ok", false},
          {"code", "VERSION_CONFLICT"},
          {"message", message},
          {"server_version", s.version},
          {"server_data", s.data}};
}

Json okResult(int64_t version) {
  return {{"ok", true}, {"new_version", version}};
}

// Writes the client's fields over the stored record (server-owned fields are the server's).
int64_t write(sql::Conn& c, const PushChange& ch, const Json& data,
              const std::optional<store::Stored>& before) {
  Json rec = Json::object();
  rec["id"] = ch.id;
  for (auto it = data.begin(); it != data.end(); ++it) {
    if (!store::serverOwnedField(it.key())) rec[it.key()] = it.value();
  }
  // A template deleted and made again under its id goes on from the runs it already made.
  if (ch.model == recurring::kModel) recurring::keepRunState(rec, before ? &before->data : nullptr);
  return store::put(c, ch.model, rec);
}

Json applyWrite(sql::Conn& c, const PushChange& ch, const std::optional<store::Stored>& before,
                const Pusher& who) {
  if (before && before->locked) {
    refuse("LOCKED", "This entry was posted from a document; void the document instead");
  }
  validate(c, ch, ch.data, before, who);
  if (before && !before->deleted && ch.model == "journal_entries") {
    checkPeriodOpen(c, str(before->data, "entry_date"));
  }
  if (before && !before->deleted && kindOfLineModel(ch.model)) {
    const DocKind& k = *kindOfLineModel(ch.model);
    draftOwner(c, k, str(before->data, k.lineKey.c_str()));
  }
  if (before && !before->deleted && ch.model == "journal_lines") {
    std::string oldEntry = str(before->data, "journal_entry_id");
    if (oldEntry != str(ch.data, "journal_entry_id")) checkPeriodOpen(c, periodDateOf(c, oldEntry));
  }
  int64_t version = write(c, ch, ch.data, before);
  afterChange(c, ch.model, before ? before->data : Json::object(), ch.data);
  return okResult(version);
}

}  // namespace

Json applyChange(sql::Conn& c, const PushChange& ch, const Pusher& who) {
  try {
    if (ch.op != "create" && ch.op != "update" && ch.op != "delete") {
      invalid("op must be create, update or delete");
    }
    if (!store::isModel(ch.model)) invalid("unknown model " + ch.model);
    if (ch.id.empty() || ch.id.size() > 64) invalid("id must be a text of 1 to 64 characters");
    if (docKind(ch.model)) {
      refuse("READ_ONLY_MODEL", ch.model +
                                    " are changed through their own requests (save, post, "
                                    "void, delete), not through sync");
    }
    if (ch.op != "delete" && !ch.data.is_object()) invalid("data must be an object");
    bank::refuseChangeToReconciled(c, ch.model, ch.id, ch.data);

    auto before = store::find(c, ch.model, ch.id);
    if (ch.op == "create") {
      if (before && !before->deleted) {
        // A create whose answer was lost comes again: the same content settles it.
        if (store::sameContent(before->data, ch.data)) return okResult(before->version);
        if (ch.version != before->version) {
          return conflictResult(*before, "A record with this id already exists on the server");
        }
        return applyWrite(c, ch, before, who);  // the copy was settled against this version
      }
      if (before && before->deleted && ch.version != before->version) {
        return conflictResult(*before, "This record was deleted on the server");
      }
      return applyWrite(c, ch, before, who);
    }
    if (ch.op == "update") {
      if (!before) refuse("NOT_FOUND", "This record is not on the server");
      if (before->deleted) return conflictResult(*before, "This record was deleted on the server");
      if (ch.version != before->version) {
        return conflictResult(*before, "The record changed on the server since it was read");
      }
      return applyWrite(c, ch, before, who);
    }
    // delete
    if (!before || before->deleted) return okResult(before ? before->version : 0);
    if (ch.version == 0) {
      return conflictResult(*before, "The record exists on the server; confirm the delete");
    }
    if (ch.version != before->version) {
      return conflictResult(*before, "The record changed on the server since it was read");
    }
    checkDelete(c, ch, *before);
    if (ch.model == "journal_entries") {
      for (const auto& line : store::children(c, "journal_lines", ch.id)) {
        store::remove(c, "journal_lines", line.value("id", std::string()));
      }
    }
    int64_t version = store::remove(c, ch.model, ch.id);
    afterChange(c, ch.model, before->data, Json::object());
    return okResult(version);
  } catch (const Refusal& r) {
    return {{"ok", false}, {"code", r.code}, {"message", r.message}};
  } catch (const DomainError& e) {
    return {{"ok", false}, {"code", e.code}, {"message", e.message}};
  }
}

}  // namespace corb::server::books
