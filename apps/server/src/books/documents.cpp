/*
 * Takes invoices, bills, expenses and payments from draft to posted to void, keeping each document
 * in step with its journal entry. Saving gathers field errors and writes nothing until they are
 * all reported; posting reloads the draft, checks it more strictly, writes a balanced entry and
 * then stores the new status. Invoices and bills share one path, while expenses and payments have
 * their own. Payments also move the paid and outstanding amounts of the documents they settle, and
 * voiding moves them back. Kinds are compared by address throughout, so callers must pass the
 * shared objects from the accessors, never copies.
 */
#include "books/documents.h"

#include <map>

#include "bank/reconcile.h"
#include "books/chart.h"
#include "books/dates.h"
#include "books/errors.h"
#include "books/ledger.h"
#include "books/money.h"
#include "corb/ids.h"
#include "corb/models.h"
#include "corb/timefmt.h"
#include "db/check.h"
#include "db/store.h"
#include "values.h"

namespace corb::server::books {
namespace {

// A document kind with its line model and the lines' document member from the model registry.
DocKind documentKind(std::string path, std::string display, std::string prefix) {
  // The line model stays empty when no registered model names this path as its parent, and later
  // code tests for that before touching lines. If several models matched, the last would win.
  DocKind k{.path = std::move(path), .display = std::move(display), .prefix = std::move(prefix)};
  for (const corb::models::Model& m : corb::models::kModels) {
    if (m.parent != k.path) continue;
    k.lineModel = m.name;
    k.lineKey = m.parentKey;
  }
  return k;
}

// These four objects are the identity of each kind. Tests such as &k == &kBills fail for a copy,
// which would then be handled as an invoice.
const DocKind kInvoices = documentKind("invoices", "Invoice", "INV");
const DocKind kBills = documentKind("bills", "Bill", "BILL");
const DocKind kExpenses = documentKind("expenses", "Expense", "EXP");
const DocKind kPayments = documentKind("payments", "Payment", "PAY");

// Bounds the lines of an invoice or bill and the allocations of a payment alike. Both error
// messages spell out 500, so they must change with it.
constexpr size_t kMaxLines = 500;

// Only ASCII capitals are changed, by adding 32, as in 'I' (73) to 'i' (105). Display names are
// used inside sentences this way.
std::string lowerName(const DocKind& k) {
  std::string s = k.display;
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch + 32);
  return s;
}

// An id member: a text, or null/absent/"" for none. Anything else is a field problem.
std::string readId(const Json& obj, const std::string& key, FieldErrors& errs,
                   const std::string& path) {
  // The empty string is returned for an absent id and for a bad one alike. Only the entry in errs
  // separates them, so callers must throw on errs before storing the result.
  const Json* m = member(obj, key);
  if (!m || m->is_null()) return "";
  if (!m->is_string() || m->get<std::string>().size() > 64) {
    errs.add(path, "Choose a valid record.");
    return "";
  }
  return m->get<std::string>();
}

// An empty id passes, which lets a draft be saved with references still to be chosen. Posting
// later insists on the ones it needs.
void checkRef(sql::Conn& c, FieldErrors& errs, const std::string& path, const char* model,
              const std::string& id, const std::string& what) {
  if (!id.empty() && !store::live(c, model, id)) errs.add(path, what + " does not exist.");
}

std::string readText(const Json& obj, const std::string& key, size_t max, FieldErrors& errs,
                     const std::string& path) {
  const Json* m = member(obj, key);
  if (!m || m->is_null()) return "";
  if (!m->is_string()) {
    errs.add(path, "Enter text.");
    return "";
  }
  std::string s = m->get<std::string>();
  // Text that is too long is still returned whole; the recorded error is what stops it from being
  // stored.
  if (s.size() > max) errs.add(path, "Use at most " + std::to_string(max) + " characters.");
  return s;
}

// A missing required date becomes today instead of an error. A missing optional date and an
// invalid one both give an empty string, so date comparisons must first check that the text is not
// empty.
std::string readDate(const Json& obj, const std::string& key, FieldErrors& errs, bool required) {
  const Json* m = member(obj, key);
  if (!m || m->is_null() || (m->is_string() && m->get<std::string>().empty())) {
    if (required) return dates::today();
    return "";
  }
  if (!m->is_string() || !dates::parse(m->get<std::string>())) {
    errs.add(key, "Enter the date as YYYY-MM-DD.");
    return "";
  }
  // Keeping the first ten characters drops anything the parser accepted after the day. Stored
  // dates are then the same length and can be ordered as text.
  return m->get<std::string>().substr(0, 10);
}

// The rate is looked up at each call and not kept on the line, so a draft's tax can differ at
// posting if the rate was edited in between.
int64_t rateBps(sql::Conn& c, const std::string& taxRateId) {
  if (taxRateId.empty()) return 0;
  auto rate = store::live(c, "tax_rates", taxRateId);
  if (!rate) return 0;
  auto bps = optInt(*rate, "rate_bps");
  return bps ? *bps : 0;
}

// Null and absent ids are stored for optional references, and both read back here as an empty
// string, as does any value that is not text.
std::string idMember(const Json& obj, const char* key) {
  const Json* m = member(obj, key);
  return (m && m->is_string()) ? m->get<std::string>() : std::string();
}

// Posting relies on the zero fallback: a draft whose amount is missing or unreadable fails the
// same above-zero test as one with a true zero.
int64_t amountOf(const Json& obj, const char* key) {
  const Json* m = member(obj, key);
  if (!m) return 0;
  auto v = money::read(*m);
  return v ? v->amount : 0;
}

// The code after each call reads the optional that was just found empty, so unprocessable has to
// leave by throwing.
void tooLarge() {
  unprocessable("AMOUNT_TOO_LARGE", "The amounts are too large.");
}

// The amount is quantity times unit price before tax, and the tax is held apart because posting
// sends it to a different account.
struct LineTotals {
  int64_t amount = 0;
  int64_t tax = 0;
};

// Quantity 3 at a unit price of 250 gives an amount of 750, and the tax is then taken on 750, not
// on each unit. A missing quantity counts as 0. Posting calls this again per line, so its postings
// match the totals exactly.
LineTotals lineTotals(sql::Conn& c, const Json& line) {
  auto qty = optInt(line, "quantity");
  int64_t price = amountOf(line, "unit_price");
  auto amount = money::times(price, qty ? *qty : 0);
  if (!amount) tooLarge();
  auto tax = money::taxOn(*amount, rateBps(c, idMember(line, "tax_rate_id")));
  if (!tax) tooLarge();
  return {*amount, *tax};
}

// Each sum is checked before it is stored, so an overflow is refused instead of wrapping round. No
// lines at all leave every total at its starting value.
Totals totalsOf(sql::Conn& c, const std::vector<Json>& lines) {
  Totals t;
  for (const auto& line : lines) {
    LineTotals lt = lineTotals(c, line);
    auto s = money::plus(t.subtotal, lt.amount);
    auto x = money::plus(t.tax, lt.tax);
    if (!s || !x) tooLarge();
    t.subtotal = *s;
    t.tax = *x;
  }
  auto total = money::plus(t.subtotal, t.tax);
  if (!total) tooLarge();
  t.total = *total;
  return t;
}

// The stored document, refusing anything that is not a draft.
Json loadDraft(sql::Conn& c, const DocKind& k, const std::string& id) {
  auto doc = store::live(c, k.path, id);
  if (!doc) notFound(k.display + " not found.");
  // A record without a status counts as a draft and may be edited or posted.
  std::string status = doc->value("status", std::string("draft"));
  if (status == "posted") conflict("ALREADY_POSTED", k.display + " is already posted");
  if (status == "void") conflict("DOCUMENT_VOID", k.display + " is void");
  return *doc;
}

// Replaces the lines of a document with `wanted`, reusing existing line ids in order so that
// unchanged lines keep their versions.
void replaceLines(sql::Conn& c, const DocKind& k, const std::string& docId,
                  std::vector<Json>& wanted) {
  // Matching is by place, not by content. With three stored lines and two wanted, the first two
  // ids are reused and the third line is removed; with four wanted, the fourth gets a new id.
  auto existing = store::children(c, k.lineModel, docId);
  for (size_t i = 0; i < wanted.size(); ++i) {
    Json& line = wanted[i];
    if (i < existing.size()) {
      line["id"] = existing[i]["id"];
      // The id is copied before the comparison so that it cannot be the difference. An equal line
      // takes the stored copy and skips the write.
      if (store::sameContent(line, existing[i])) {
        line = existing[i];
        continue;
      }
    } else {
      line["id"] = ids::New();
    }
    store::put(c, k.lineModel, line);
  }
  for (size_t i = wanted.size(); i < existing.size(); ++i) {
    store::remove(c, k.lineModel, existing[i].value("id", std::string()));
  }
}

// Terms count only from 1 to 3649 days. Zero, negative, larger or missing terms, or an unknown
// contact, make the document due on its own date.
std::string dueDateFor(sql::Conn& c, const std::string& contactId, const std::string& txnDate) {
  int64_t terms = 0;
  if (auto contact = store::live(c, "contacts", contactId)) {
    auto t = optInt(*contact, "payment_terms_days");
    if (t && *t > 0 && *t < 3650) terms = *t;
  }
  return dates::addDays(txnDate, terms);
}

// Clearing paid is right only while nothing has been settled. That holds for drafts and at the
// moment of posting, since a payment can be posted only against a posted document.
void setTotals(Json& doc, const Totals& t, const std::string& currency) {
  doc["subtotal"] = money::make(t.subtotal, currency);
  doc["tax"] = money::make(t.tax, currency);
  doc["total"] = money::make(t.total, currency);
  doc["paid"] = money::make(0, currency);
  doc["outstanding"] = money::make(t.total, currency);
}

// ---- saving drafts ---------------------------------------------------------------------

Json newDocument(sql::Conn& c, const DocKind& k, const std::string& userId) {
  // The number is taken when the draft is first saved, not when it is posted, and each kind has
  // its own sequence.
  int64_t n = store::nextNumber(c, k.path);
  char number[32];
  // Four digits are a minimum width: 7 becomes INV-0007 and 12345 becomes INV-12345. The buffer
  // has room for the longest prefix, the dash and a full 64-bit number.
  std::snprintf(number, sizeof number, "%s-%04lld", k.prefix.c_str(), static_cast<long long>(n));
  return {{"id", ids::New()}, {"number", number}, {"status", "draft"}, {"created_by", userId}};
}

void saveLinedDraft(sql::Conn& c, const DocKind& k, Json& doc, const Json& body) {
  // Problems are collected here so the user sees them together. The values read along the way may
  // be placeholders until errs has been thrown.
  FieldErrors errs;
  bool isBill = &k == &kBills;
  std::string contactId = readId(body, "contact_id", errs, "contact_id");
  checkRef(c, errs, "contact_id", "contacts", contactId, isBill ? "The supplier" : "The customer");
  std::string txnDate = readDate(body, "txn_date", errs, true);
  std::string dueDate = readDate(body, "due_date", errs, false);
  // Both dates must have been read, otherwise an empty string would compare as earlier than any
  // date and add a misleading second error.
  if (!txnDate.empty() && !dueDate.empty() && dueDate < txnDate) {
    errs.add("due_date", "The due date cannot be before the " + lowerName(k) + " date.");
  }
  std::string currency = text(body, "currency");
  if (!money::isCurrency(currency)) errs.add("currency", "Enter a three-letter currency code.");
  std::string memo = readText(body, "memo", 4000, errs, "memo");
  std::string supplierRef = isBill ? readText(body, "supplier_ref", 200, errs, "supplier_ref") : "";

  std::vector<Json> lines;
  const Json* items = member(body, "items");
  if (items && !items->is_null() && !items->is_array())
    errs.add("items", "Send the lines as a list.");
  if (items && items->is_array()) {
    if (items->size() > kMaxLines) errs.add("items", "Use at most 500 lines.");
    // The cap applies to the loop too, so an oversized list is reported without checking thousands
    // of lines against the store.
    for (size_t i = 0; i < items->size() && i < kMaxLines; ++i) {
      const Json& it = (*items)[i];
      // Error paths use the index in the request, as in items.2.quantity, so a form can mark the
      // right row.
      std::string p = "items." + std::to_string(i) + ".";
      if (!it.is_object()) {
        errs.add("items." + std::to_string(i), "Each line must be an object.");
        continue;
      }
      Json line = Json::object();
      // The link to the parent goes under the member name the registry gives for this line model.
      // A new document already has its id here, before it is stored.
      line[k.lineKey] = doc["id"];
      line["position"] = static_cast<int64_t>(i);
      std::string itemId = readId(it, "item_id", errs, p + "item_id");
      checkRef(c, errs, p + "item_id", "items", itemId, "The item");
      line["item_id"] = itemId.empty() ? Json() : Json(itemId);
      line["description"] = readText(it, "description", 2000, errs, p + "description");
      auto qty = optInt(it, "quantity");
      if (!qty || *qty < 0 || *qty > 1000000000) {
        errs.add(p + "quantity", "Enter a whole quantity of 0 or more.");
        qty = 0;
      }
      line["quantity"] = *qty;
      std::string why;
      auto price = money::read(it.value("unit_price", Json()), &why);
      if (!price) {
        errs.add(p + "unit_price", "The unit price " + why + ".");
      } else if (money::isCurrency(currency) && price->currency != currency) {
        errs.add(p + "unit_price", "The unit price must be in " + currency + ".");
      }
      line["unit_price"] = money::make(price ? price->amount : 0, currency);
      std::string taxId = readId(it, "tax_rate_id", errs, p + "tax_rate_id");
      checkRef(c, errs, p + "tax_rate_id", "tax_rates", taxId, "The tax rate");
      line["tax_rate_id"] = taxId.empty() ? Json() : Json(taxId);
      std::string accountId = readId(it, "account_id", errs, p + "account_id");
      checkRef(c, errs, p + "account_id", "accounts", accountId, "The account");
      line["account_id"] = accountId.empty() ? Json() : Json(accountId);
      lines.push_back(std::move(line));
    }
  }
  // Nothing has been written up to this point. From here on the values are known to be usable,
  // apart from totals that may still prove too large.
  errs.throwIfAny();

  doc["contact_id"] = contactId;
  doc["txn_date"] = txnDate;
  doc["due_date"] = dueDate.empty() ? dueDateFor(c, contactId, txnDate) : dueDate;
  doc["currency"] = currency;
  doc["memo"] = memo;
  if (isBill) doc["supplier_ref"] = supplierRef;
  // Totals come from the freshly read lines, never from the request. They are worked out before
  // the first write, so an amount that is too large leaves the stored document and its lines
  // unchanged.
  setTotals(doc, totalsOf(c, lines), currency);
  store::put(c, k.path, doc);
  replaceLines(c, k, doc["id"].get<std::string>(), lines);
}

void saveExpenseDraft(sql::Conn& c, Json& doc, const Json& body) {
  FieldErrors errs;
  std::string txnDate = readDate(body, "txn_date", errs, true);
  std::string payee = readId(body, "payee_id", errs, "payee_id");
  checkRef(c, errs, "payee_id", "contacts", payee, "The payee");
  std::string account = readId(body, "account_id", errs, "account_id");
  checkRef(c, errs, "account_id", "accounts", account, "The expense account");
  std::string paidFrom = readId(body, "paid_from_id", errs, "paid_from_id");
  checkRef(c, errs, "paid_from_id", "accounts", paidFrom, "The account paid from");
  std::string taxId = readId(body, "tax_rate_id", errs, "tax_rate_id");
  checkRef(c, errs, "tax_rate_id", "tax_rates", taxId, "The tax rate");
  std::string why;
  auto amount = money::read(body.value("amount", Json()), &why);
  if (!amount) errs.add("amount", "The amount " + why + ".");
  std::string memo = readText(body, "memo", 4000, errs, "memo");
  errs.throwIfAny();
  // The optional can be read because a missing amount was thrown just above. Amount is before tax,
  // so 1000 with tax 200 is stored with total 1200.
  auto tax = money::taxOn(amount->amount, rateBps(c, taxId));
  if (!tax) tooLarge();
  auto total = money::plus(amount->amount, *tax);
  if (!total) tooLarge();
  doc["txn_date"] = txnDate;
  doc["payee_id"] = payee.empty() ? Json() : Json(payee);
  // The two accounts are stored as empty text when not chosen, while payee and tax rate become
  // null. Posting reads both forms through idMember, which treats them alike.
  doc["account_id"] = account;
  doc["paid_from_id"] = paidFrom;
  doc["tax_rate_id"] = taxId.empty() ? Json() : Json(taxId);
  doc["currency"] = amount->currency;
  doc["amount"] = money::make(amount->amount, amount->currency);
  doc["tax"] = money::make(*tax, amount->currency);
  doc["total"] = money::make(*total, amount->currency);
  doc["memo"] = memo;
  store::put(c, "expenses", doc);
}

void savePaymentDraft(sql::Conn& c, Json& doc, const Json& body) {
  FieldErrors errs;
  std::string kind = text(body, "kind");
  if (kind != "received" && kind != "made") errs.add("kind", "Choose received or made.");
  std::string contactId = readId(body, "contact_id", errs, "contact_id");
  checkRef(c, errs, "contact_id", "contacts", contactId, "The contact");
  std::string txnDate = readDate(body, "txn_date", errs, true);
  std::string why;
  auto amount = money::read(body.value("amount", Json()), &why);
  if (!amount) errs.add("amount", "The amount " + why + ".");
  std::string account = readId(body, "account_id", errs, "account_id");
  checkRef(c, errs, "account_id", "accounts", account, "The bank or cash account");
  std::string method = readText(body, "method", 100, errs, "method");
  std::string memo = readText(body, "memo", 4000, errs, "memo");
  // An unknown kind falls to invoice here only so that checking can go on; its own error already
  // prevents saving.
  std::string docType = kind == "made" ? "bill" : "invoice";
  std::vector<Json> allocations;
  int64_t applied = 0;
  const Json* items = member(body, "items");
  if (items && !items->is_null() && !items->is_array())
    errs.add("items", "Send the allocations as a list.");
  if (items && items->is_array()) {
    if (items->size() > kMaxLines) errs.add("items", "Use at most 500 allocations.");
    for (size_t i = 0; i < items->size() && i < kMaxLines; ++i) {
      const Json& it = (*items)[i];
      std::string p = "items." + std::to_string(i) + ".";
      if (!it.is_object()) {
        errs.add("items." + std::to_string(i), "Each allocation must be an object.");
        continue;
      }
      std::string type = text(it, "document_type");
      if (type != docType) {
        errs.add(p + "document_type", kind == "made" ? "Payments made settle bills."
                                                     : "Payments received settle invoices.");
      }
      std::string docId = readId(it, "document_id", errs, p + "document_id");
      if (docId.empty()) errs.add(p + "document_id", "Choose the document.");
      checkRef(c, errs, p + "document_id", type == "bill" ? "bills" : "invoices", docId,
               "The document");
      // The reason text is shared with the payment amount above, whose message has already been
      // built by now, so overwriting it does no harm.
      auto a = money::read(it.value("amount", Json()), &why);
      if (!a) {
        errs.add(p + "amount", "The amount " + why + ".");
      } else if (a->amount <= 0) {
        errs.add(p + "amount", "Allocate more than zero.");
      } else if (amount && a->currency != amount->currency) {
        errs.add(p + "amount", "Allocate in the payment's currency.");
      }
      int64_t value = a ? a->amount : 0;
      // The running sum is checked even for rows with errors. An overflow here ends the request at
      // once, ahead of any field errors collected so far.
      auto sum = money::plus(applied, value);
      if (!sum) tooLarge();
      applied = *sum;
      allocations.push_back({{"payment_id", doc["id"]},
                             {"position", static_cast<int64_t>(i)},
                             {"document_type", type},
                             {"document_id", docId},
                             {"amount", money::make(value, amount ? amount->currency : "")}});
    }
  }
  errs.throwIfAny();
  doc["kind"] = kind;
  doc["contact_id"] = contactId;
  doc["txn_date"] = txnDate;
  doc["currency"] = amount->currency;
  doc["amount"] = money::make(amount->amount, amount->currency);
  doc["account_id"] = account;
  doc["method"] = method;
  doc["memo"] = memo;
  doc["applied"] = money::make(applied, amount->currency);
  // This can be negative in a draft: a payment of 100 with allocations of 150 is saved with -50
  // unapplied. Over-allocation is refused only at posting, as is allocating more than a document
  // has outstanding.
  doc["unapplied"] = money::make(amount->amount - applied, amount->currency);
  store::put(c, "payments", doc);
  replaceLines(c, kPayments, doc["id"].get<std::string>(), allocations);
}

// ---- posting ---------------------------------------------------------------------------

Json requireLiveAccount(sql::Conn& c, const std::string& id, const std::string& field,
                        const std::string& message) {
  // An empty id skips the lookup and is treated like an account that no longer exists. The
  // caller's message covers both cases.
  auto acc = id.empty() ? std::nullopt : store::live(c, "accounts", id);
  if (!acc) {
    FieldErrors errs;
    errs.add(field, message);
    errs.throwIfAny();
  }
  return *acc;
}

std::string contactName(sql::Conn& c, const std::string& id) {
  auto contact = store::live(c, "contacts", id);
  return contact ? contact->value("name", std::string()) : std::string();
}

void postLined(sql::Conn& c, const DocKind& k, Json& doc) {
  bool isBill = &k == &kBills;
  std::string id = doc["id"];
  std::string currency = doc.value("currency", std::string());
  std::string contactId = idMember(doc, "contact_id");
  // A draft may lack a contact, or its contact may have been removed since it was saved, so the
  // check is made again here.
  if (contactId.empty() || !store::live(c, "contacts", contactId)) {
    FieldErrors errs;
    errs.add("contact_id",
             isBill ? "Choose a supplier before posting." : "Choose a customer before posting.");
    errs.throwIfAny();
  }
  auto lines = store::children(c, k.lineModel, id);
  // Recomputed from the stored lines and current tax rates, not taken from the draft's saved
  // totals, so the entry and the document agree.
  Totals t = totalsOf(c, lines);
  // Single lines may be negative, for example a discount, as long as the total stays above zero.
  if (lines.empty() || t.total <= 0) {
    std::string name = lowerName(k);
    // Picks the article by first letter, giving "An invoice" and "A bill".
    const char* article = std::string("aeiou").find(name[0]) != std::string::npos ? "An " : "A ";
    unprocessable("NOTHING_TO_POST",
                  article + name + " needs at least one line and a total above zero.");
  }
  Json control = isBill ? accountBySubtype(c, "accounts_payable", "Accounts Payable")
                        : accountBySubtype(c, "accounts_receivable", "Accounts Receivable");
  // Filled on the first taxed line that needs it and reused for later ones, so the fallback
  // account is not looked up, or demanded, when no line needs it.
  std::string defaultTaxAccount;
  std::vector<Posting> postings;
  FieldErrors errs;
  std::string memoBase = k.display + " " + doc.value("number", std::string());
  for (size_t i = 0; i < lines.size(); ++i) {
    const Json& line = lines[i];
    LineTotals lt = lineTotals(c, line);
    std::string accountId = idMember(line, "account_id");
    // The line's own account wins, then the one set on its item. An invoice line with neither
    // falls back to the sales account, but a bill line has no such fallback and is reported.
    if (accountId.empty()) {
      if (auto item = store::live(c, "items", idMember(line, "item_id"))) {
        accountId = idMember(*item, isBill ? "expense_account_id" : "income_account_id");
      }
    }
    if (accountId.empty() && !isBill) {
      accountId = accountBySubtype(c, "sales", "Sales Income")["id"].get<std::string>();
    }
    if (accountId.empty() || !store::live(c, "accounts", accountId)) {
      errs.add("items." + std::to_string(i) + ".account_id",
               isBill ? "Choose an expense account." : "Choose an income account.");
      // Skipping the line leaves the postings incomplete, which is harmless because errs is thrown
      // before they are used.
      continue;
    }
    std::string desc = line.value("description", std::string());
    // Signs make the entry sum to zero. An invoice line of 750 with tax 75 posts -750 and -75
    // against +825 on receivables; a bill posts the same figures with the signs turned round.
    postings.push_back(
        {accountId, "", isBill ? lt.amount : -lt.amount, desc.empty() ? memoBase : desc});
    if (lt.tax != 0) {
      std::string taxAccount;
      if (auto rate = store::live(c, "tax_rates", idMember(line, "tax_rate_id"))) {
        taxAccount = idMember(*rate, isBill ? "purchase_account_id" : "sales_account_id");
        // A tax account that is no longer live is cleared so that the default below takes over
        // instead of posting to it.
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
  errs.throwIfAny();
  // The single control posting carries the contact and the whole total, and is placed ahead of the
  // line postings it offsets.
  postings.insert(postings.begin(), {control["id"].get<std::string>(), contactId,
                                     isBill ? -t.total : t.total, memoBase});
  // Dropping the last letter of the path gives the source type, so "invoices" becomes "invoice". A
  // kind whose plural is not a plain added s would need another way.
  EntryHeader h{
      doc.value("number", std::string()),
      doc.value("txn_date", std::string()),
      memoBase + (contactName(c, contactId).empty() ? "" : " · " + contactName(c, contactId)),
      k.path.substr(0, k.path.size() - 1),
      id,
      "",
      currency};
  std::string entryId = writeEntry(c, h, postings);
  // The stored totals are replaced by those just posted, and outstanding becomes the full total,
  // which is what later payments are checked against. The caller stores the document.
  setTotals(doc, t, currency);
  doc["journal_entry_id"] = entryId;
}

void postExpense(sql::Conn& c, Json& doc) {
  // Both accounts are optional in a draft but required here, and each failure is reported on its
  // own field.
  std::string currency = doc.value("currency", std::string());
  Json expense = requireLiveAccount(c, idMember(doc, "account_id"), "account_id",
                                    "Choose the expense account before posting.");
  Json paidFrom = requireLiveAccount(c, idMember(doc, "paid_from_id"), "paid_from_id",
                                     "Choose the bank or cash account it was paid from.");
  int64_t amount = amountOf(doc, "amount");
  int64_t tax = money::taxOn(amount, rateBps(c, idMember(doc, "tax_rate_id"))).value_or(0);
  if (amount <= 0) {
    FieldErrors errs;
    errs.add("amount", "Enter an amount above zero.");
    errs.throwIfAny();
  }
  std::string memo = "Expense " + doc.value("number", std::string());
  std::string payee = idMember(doc, "payee_id");
  // An amount of 1000 with tax 200 posts +1000 to the expense, +200 to tax and -1200 to the
  // account paid from. The payee may be empty.
  std::vector<Posting> postings = {{expense["id"], payee, amount, memo}};
  if (tax != 0) {
    std::string taxAccount;
    if (auto rate = store::live(c, "tax_rates", idMember(doc, "tax_rate_id"))) {
      // The rate's purchase account is used while it is live; otherwise the tax goes to the
      // recoverable tax account.
      taxAccount = idMember(*rate, "purchase_account_id");
      if (!taxAccount.empty() && !store::live(c, "accounts", taxAccount)) taxAccount.clear();
    }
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

// Adds `delta` to a settled document's paid amount (and takes it off its outstanding).
void applyToDocument(sql::Conn& c, const std::string& model, const std::string& id, int64_t delta) {
  auto doc = store::live(c, model, id);
  // A target that is no longer live is skipped without an error. Posting has already checked its
  // targets, so this matters when a payment is voided later.
  if (!doc) return;
  // The two changes are equal and opposite, so paid plus outstanding stays constant. With 825
  // outstanding, a delta of 300 leaves 525 and paid 300, and -300 restores both.
  std::string cur = doc->value("currency", std::string());
  (*doc)["paid"] = money::make(amountOf(*doc, "paid") + delta, cur);
  (*doc)["outstanding"] = money::make(amountOf(*doc, "outstanding") - delta, cur);
  store::put(c, model, *doc);
}

void postPayment(sql::Conn& c, Json& doc) {
  std::string id = doc["id"];
  std::string kind = doc.value("kind", std::string());
  std::string currency = doc.value("currency", std::string());
  std::string contactId = idMember(doc, "contact_id");
  FieldErrors errs;
  if (contactId.empty() || !store::live(c, "contacts", contactId)) {
    errs.add("contact_id", kind == "made" ? "Choose the supplier before posting."
                                          : "Choose the customer before posting.");
  }
  errs.throwIfAny();
  Json bank = requireLiveAccount(c, idMember(doc, "account_id"), "account_id",
                                 "Choose the bank or cash account before posting.");
  int64_t amount = amountOf(doc, "amount");
  if (amount <= 0) {
    errs.add("amount", "Enter an amount above zero.");
    errs.throwIfAny();
  }
  // Targets are looked up by the payment's kind, not by the document type stored on each
  // allocation.
  std::string docModel = kind == "made" ? "bills" : "invoices";
  auto allocations = store::children(c, "payment_allocations", id);
  int64_t applied = 0;
  // Totals per document catch several allocations to the same one. Two of 60 against 100
  // outstanding pass singly, but the second brings the sum to 120 and is refused.
  std::map<std::string, int64_t> perDocument;
  for (size_t i = 0; i < allocations.size(); ++i) {
    const Json& a = allocations[i];
    std::string p = "items." + std::to_string(i) + ".";
    std::string docId = idMember(a, "document_id");
    int64_t value = amountOf(a, "amount");
    auto target = store::live(c, docModel, docId);
    if (!target) {
      errs.add(p + "document_id", "The document does not exist.");
      continue;
    }
    std::string number = target->value("number", std::string());
    // Outstanding may have changed since the draft was saved, so status, contact, currency and
    // amount are all checked against the target as it stands now.
    if (target->value("status", std::string()) != "posted") {
      errs.add(p + "document_id", number + " is not posted.");
    } else if (idMember(*target, "contact_id") != contactId) {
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
    // Rows that failed a check are added too, but the sum is not used unless every row passed.
    applied += value;
  }
  errs.throwIfAny();
  if (applied > amount) {
    unprocessable("OVER_APPLIED", "The allocations add up to more than the payment.");
  }
  Json control = kind == "made" ? accountBySubtype(c, "accounts_payable", "Accounts Payable")
                                : accountBySubtype(c, "accounts_receivable", "Accounts Receivable");
  std::string memo = "Payment " + doc.value("number", std::string());
  std::vector<Posting> postings;
  // Money paid out posts +amount to payables and -amount to the bank; money received posts +amount
  // to the bank and -amount to receivables. The full payment goes through the control account,
  // including any part not yet applied.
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
  // Targets change only after every check has passed and the entry is written. Several allocations
  // to one document are applied as a single sum.
  for (const auto& [docId, value] : perDocument) applyToDocument(c, docModel, docId, value);
  doc["applied"] = money::make(applied, currency);
  doc["unapplied"] = money::make(amount - applied, currency);
}

}  // namespace

// Returns the shared object itself, so the result works with the address comparisons. An unknown
// path gives a null pointer, which callers must test for.
const DocKind* docKind(const std::string& path) {
  for (const DocKind* k : {&kInvoices, &kBills, &kExpenses, &kPayments})
    if (k->path == path) return k;
  return nullptr;
}
const DocKind& invoicesKind() {
  return kInvoices;
}
const DocKind& billsKind() {
  return kBills;
}
const DocKind& expensesKind() {
  return kExpenses;
}
const DocKind& paymentsKind() {
  return kPayments;
}

Json readDocument(sql::Conn& c, const DocKind& k, const std::string& id) {
  auto doc = store::live(c, k.path, id);
  if (!doc) notFound(k.display + " not found.");
  // Lines are attached as items only for kinds that have a line model. A document of such a kind
  // with no lines gets an empty list, not a missing member.
  if (!k.lineModel.empty()) {
    Json items = Json::array();
    for (auto& line : store::children(c, k.lineModel, id)) items.push_back(std::move(line));
    (*doc)["items"] = std::move(items);
  }
  return *doc;
}

Json saveDraft(sql::Conn& c, const DocKind& k, const std::string& id, const Json& body,
               const std::string& userId) {
  // An empty id means a new document. An existing one must still be a draft, and its id, number
  // and creator are kept because the savers overwrite only the members they read or derive.
  Json doc = id.empty() ? newDocument(c, k, userId) : loadDraft(c, k, id);
  if (&k == &kExpenses) {
    saveExpenseDraft(c, doc, body);
  } else if (&k == &kPayments) {
    savePaymentDraft(c, doc, body);
  } else {
    saveLinedDraft(c, k, doc, body);
  }
  // Reading back from the store returns what was saved, lines and derived totals included, instead
  // of echoing the request.
  return readDocument(c, k, doc["id"].get<std::string>());
}

Json postDocument(sql::Conn& c, const DocKind& k, const std::string& id,
                  const std::string& userId) {
  Json doc = loadDraft(c, k, id);
  // Checked against the document's own date before any posting work, since that is the date its
  // journal entry carries.
  checkPeriodOpen(c, doc.value("txn_date", std::string()));
  if (&k == &kExpenses) {
    postExpense(c, doc);
  } else if (&k == &kPayments) {
    postPayment(c, doc);
  } else {
    postLined(c, k, doc);
  }
  // The status is set only after the posting helper returns, and is stored together with the
  // journal_entry_id it filled in. If the helper throws, the document is still a draft.
  doc["status"] = "posted";
  doc["posted_at"] = utcText(nowUnix());
  doc["posted_by"] = userId;
  store::put(c, k.path, doc);
  return readDocument(c, k, id);
}

Json voidDocument(sql::Conn& c, const DocKind& k, const std::string& id, const std::string& date,
                  const std::string& reason, const std::string& userId) {
  auto found = store::live(c, k.path, id);
  if (!found) notFound(k.display + " not found.");
  Json doc = *found;
  std::string status = doc.value("status", std::string("draft"));
  if (status == "void") conflict("DOCUMENT_VOID", k.display + " is already void");
  if (status != "posted") {
    conflict("NOT_POSTED", "Only posted documents can be voided. Delete a draft instead.");
  }
  // An empty date means the reversal is made today. Any other text has to parse before it is
  // shortened and compared.
  std::string when = date.empty() ? dates::today() : date;
  if (!dates::parse(when)) {
    FieldErrors errs;
    errs.add("date", "Enter the date as YYYY-MM-DD.");
    errs.throwIfAny();
  }
  when = when.substr(0, 10);
  if (when < doc.value("txn_date", std::string())) {
    FieldErrors errs;
    errs.add("date", "The reversal date cannot be before the document's date.");
    errs.throwIfAny();
  }
  if (reason.size() > 1000) {
    FieldErrors errs;
    errs.add("reason", "Use at most 1000 characters.");
    errs.throwIfAny();
  }
  // The reversal is a new entry on its own date, so a document from a closed period can still be
  // voided into an open one.
  checkPeriodOpen(c, when);
  bank::refuseIfReconciled(c, doc.value("journal_entry_id", std::string()),
                           k.display + " " + doc.value("number", std::string()));
  if (&k == &kInvoices || &k == &kBills) {
    bool applied = false;
    std::string docType = &k == &kBills ? "bill" : "invoice";
    // An allocation reaches its payment through parent_id. One posted payment is enough to refuse,
    // hence the limit of a single row, and the type is matched along with the id.
    check(c.query(
        "SELECT 1 FROM records a JOIN records p ON p.model = 'payments' AND p.id = a.parent_id "
        "WHERE a.model = 'payment_allocations' AND a.deleted = 0 AND p.deleted = 0 "
        "AND json_extract(a.data, '$.document_id') = ? "
        "AND json_extract(a.data, '$.document_type') = ? "
        "AND json_extract(p.data, '$.status') = 'posted' LIMIT 1",
        {id, docType}, [&](const sql::Row&) { applied = true; }));
    if (applied) {
      conflict("PAYMENTS_APPLIED",
               "This " + lowerName(k) + " has payments applied to it. Void those payments first.");
    }
  }
  std::string memo = "Void of " + k.display + " " + doc.value("number", std::string()) +
                     (reason.empty() ? "" : ": " + reason);
  // The original entry stays in the ledger and the reversal's id is kept beside it, so both remain
  // traceable from the document.
  doc["void_entry_id"] = reverseEntry(c, doc.value("journal_entry_id", std::string()), when, memo);
  if (&k == &kPayments) {
    std::string model = doc.value("kind", std::string()) == "made" ? "bills" : "invoices";
    for (const auto& a : store::children(c, "payment_allocations", id)) {
      // Takes back exactly what postPayment applied. The allocations can no longer be edited once
      // the payment is posted, because saving accepts drafts only.
      applyToDocument(c, model, idMember(a, "document_id"), -amountOf(a, "amount"));
    }
  } else if (&k != &kExpenses) {
    // The stored total is kept as a record of what was billed; only the amount still owed is
    // cleared.
    doc["outstanding"] = money::make(0, doc.value("currency", std::string()));
  }
  doc["status"] = "void";
  doc["voided_at"] = utcText(nowUnix());
  doc["void_date"] = when;
  doc["void_reason"] = reason;
  doc["voided_by"] = userId;
  store::put(c, k.path, doc);
  return readDocument(c, k, id);
}

void deleteDraft(sql::Conn& c, const DocKind& k, const std::string& id) {
  auto doc = store::live(c, k.path, id);
  if (!doc) notFound(k.display + " not found.");
  if (doc->value("status", std::string("draft")) != "draft") {
    conflict("NOT_DRAFT",
             "Only drafts can be deleted. Void a posted " + lowerName(k) + " instead.");
  }
  if (!k.lineModel.empty()) {
    // Lines are removed before their document, so none is left behind pointing at a parent that is
    // gone.
    for (const auto& line : store::children(c, k.lineModel, id)) {
      store::remove(c, k.lineModel, line.value("id", std::string()));
    }
  }
  store::remove(c, k.path, id);
}

void recomputeDraft(sql::Conn& c, const DocKind& k, const std::string& id) {
  auto doc = store::live(c, k.path, id);
  // Returns quietly when there is nothing to refresh, unlike the other operations, which report
  // it. Posted and void documents keep the amounts they were posted with.
  if (!doc || doc->value("status", std::string()) != "draft") return;
  std::string currency = doc->value("currency", std::string());
  if (&k == &kPayments) {
    // Allocations are summed again from the store, and the unapplied part follows from the
    // payment's saved amount: 500 with allocations of 200 and 100 leaves 200.
    int64_t applied = 0;
    for (const auto& a : store::children(c, "payment_allocations", id))
      applied += amountOf(a, "amount");
    (*doc)["applied"] = money::make(applied, currency);
    (*doc)["unapplied"] = money::make(amountOf(*doc, "amount") - applied, currency);
  } else if (!k.lineModel.empty()) {
    // Current tax rates are used, so this brings a draft up to date after a rate has changed.
    // Kinds without lines skip this and are put back as they were.
    setTotals(*doc, totalsOf(c, store::children(c, k.lineModel, id)), currency);
  }
  store::put(c, k.path, *doc);
}

}  // namespace corb::server::books
