// Drafts of the four documents: numbering on first save, their members and lines, totals,
// deleting them, and recomputing them after their lines changed through synchronisation.
#include <cstdio>

#include "books/dates.h"
#include "books/document_parts.h"
#include "books/money.h"
#include "corb/ids.h"
#include "db/store.h"
#include "values.h"

namespace corb::server::books {
namespace {

// Replaces the lines of a document with `wanted`, reusing existing line ids in order so that
// unchanged lines keep their versions.
void replaceLines(sql::Conn& c, const DocKind& k, const std::string& docId,
                  std::vector<Json>& wanted) {
  // Lines are matched by position, not by content. With A, B, C stored and A, C wanted, the second
  // line keeps B's id but takes C's content, and the third record is removed.
  auto existing = store::children(c, k.lineModel, docId);
  for (size_t i = 0; i < wanted.size(); ++i) {
    Json& line = wanted[i];
    if (i < existing.size()) {
      line["id"] = existing[i]["id"];
      // An unchanged line is not written at all; the stored record takes its place in `wanted`.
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

// The terms come from the contact's payment_terms_days and count only from 1 to 3649. Without a
// live contact or usable terms, the due date is the document's own date. Terms of 30 turn
// 2024-01-15 into 2024-02-14.
std::string dueDateFor(sql::Conn& c, const std::string& contactId, const std::string& txnDate) {
  int64_t terms = 0;
  if (auto contact = store::live(c, "contacts", contactId)) {
    auto t = optInt(*contact, "payment_terms_days");
    if (t && *t > 0 && *t < 3650) terms = *t;
  }
  return dates::addDays(txnDate, terms);
}

// Each kind counts on its own, since the counter is keyed by the kind's path. The number is padded
// to at least four digits: 7 gives "INV-0007", and 12345 gives "INV-12345".
Json newDocument(sql::Conn& c, const DocKind& k, const std::string& userId) {
  int64_t n = store::nextNumber(c, k.path);
  char number[32];
  std::snprintf(number, sizeof number, "%s-%04lld", k.prefix.c_str(), static_cast<long long>(n));
  return {{"id", ids::New()}, {"number", number}, {"status", "draft"}, {"created_by", userId}};
}

// Saves an invoice or a bill. The whole body is read first, with problems gathered in `errs`;
// `doc` and the store are touched only after throwIfAny, so a refused body reports its problems
// together and leaves the stored draft as it was.
void saveLinedDraft(sql::Conn& c, const DocKind& k, Json& doc, const Json& body) {
  FieldErrors errs;
  bool isBill = &k == &billsKind();
  std::string contactId = readId(body, "contact_id", errs, "contact_id");
  checkRef(c, errs, "contact_id", "contacts", contactId, isBill ? "The supplier" : "The customer");
  std::string txnDate = readDate(body, "txn_date", errs, true);
  std::string dueDate = readDate(body, "due_date", errs, false);
  // Both texts have the fixed YYYY-MM-DD form, so comparing them as strings compares the days. A
  // date that readDate refused is "" here and gets no second message.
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
    // The loop below stops at kMaxLines as well, so an oversized list costs no more lookups than a
    // full one.
    if (items->size() > kMaxLines) errs.add("items", "Use at most 500 lines.");
    for (size_t i = 0; i < items->size() && i < kMaxLines; ++i) {
      const Json& it = (*items)[i];
      std::string p = "items." + std::to_string(i) + ".";
      if (!it.is_object()) {
        errs.add("items." + std::to_string(i), "Each line must be an object.");
        continue;
      }
      Json line = Json::object();
      // The line points to its document under the key that the model registry names for this kind.
      line[k.lineKey] = doc["id"];
      line["position"] = static_cast<int64_t>(i);
      std::string itemId = readId(it, "item_id", errs, p + "item_id");
      checkRef(c, errs, p + "item_id", "items", itemId, "The item");
      line["item_id"] = itemId.empty() ? Json() : Json(itemId);
      line["description"] = readText(it, "description", 2000, errs, p + "description");
      auto qty = optInt(it, "quantity");
      // Zero is allowed, but an absent quantity is a problem. The 0 put in its place only lets the
      // remaining members of the line be checked; throwIfAny stops it from being stored.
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
  errs.throwIfAny();

  doc["contact_id"] = contactId;
  doc["txn_date"] = txnDate;
  // A blank due date is worked out from the contact's terms now and stored, so a later change of
  // those terms does not move it until the draft is saved again.
  doc["due_date"] = dueDate.empty() ? dueDateFor(c, contactId, txnDate) : dueDate;
  doc["currency"] = currency;
  doc["memo"] = memo;
  if (isBill) doc["supplier_ref"] = supplierRef;
  // The totals come from the lines just read, not from the stored ones, which replaceLines has yet
  // to update. This also resets paid to 0, which fits only a draft; loadDraft has already turned
  // posted documents away.
  setTotals(doc, totalsOf(c, lines), currency);
  store::put(c, k.path, doc);
  replaceLines(c, k, doc["id"].get<std::string>(), lines);
}

// The amount is taken as net and the tax is added on top: 10000 at 2000 basis points gives a tax
// of 2000 and a total of 12000. Both accounts may be left blank in a draft; postExpense insists on
// them.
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
  auto tax = money::taxOn(amount->amount, rateBps(c, taxId));
  // The result is dereferenced further down, so tooLarge must not return. The same holds for the
  // total.
  if (!tax) tooLarge();
  auto total = money::plus(amount->amount, *tax);
  if (!total) tooLarge();
  doc["txn_date"] = txnDate;
  doc["payee_id"] = payee.empty() ? Json() : Json(payee);
  doc["account_id"] = account;
  doc["paid_from_id"] = paidFrom;
  doc["tax_rate_id"] = taxId.empty() ? Json() : Json(taxId);
  // An expense has no currency member of its own in the body; it takes the currency of its amount.
  doc["currency"] = amount->currency;
  doc["amount"] = money::make(amount->amount, amount->currency);
  doc["tax"] = money::make(*tax, amount->currency);
  doc["total"] = money::make(*total, amount->currency);
  doc["memo"] = memo;
  store::put(c, "expenses", doc);
}

// Saves a payment and its allocations. Whether the target documents are posted, belong to the
// contact or have enough outstanding is left to postPayment, because that can change while the
// payment is still a draft.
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
  // An unknown kind is treated as received from here on; its own problem is already recorded, so
  // it cannot be saved.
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
      auto a = money::read(it.value("amount", Json()), &why);
      if (!a) {
        errs.add(p + "amount", "The amount " + why + ".");
      } else if (a->amount <= 0) {
        errs.add(p + "amount", "Allocate more than zero.");
      } else if (amount && a->currency != amount->currency) {
        errs.add(p + "amount", "Allocate in the payment's currency.");
      }
      // A refused amount counts as 0, which lets the loop go on to find problems in later
      // allocations.
      int64_t value = a ? a->amount : 0;
      auto sum = money::plus(applied, value);
      // A sum that overflows is refused at once, ahead of the problems gathered so far.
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
  // This may go below zero in a draft: an amount of 10000 with 12000 allocated leaves -2000.
  // postPayment refuses it as OVER_APPLIED.
  doc["unapplied"] = money::make(amount->amount - applied, amount->currency);
  store::put(c, "payments", doc);
  replaceLines(c, paymentsKind(), doc["id"].get<std::string>(), allocations);
}

}  // namespace

// The stored document, refusing anything that is not a draft.
Json loadDraft(sql::Conn& c, const DocKind& k, const std::string& id) {
  auto doc = store::live(c, k.path, id);
  if (!doc) notFound(k.display + " not found.");
  // A record without a status counts as a draft. Posted and void have separate codes so that a
  // client can tell them apart.
  std::string status = doc->value("status", std::string("draft"));
  if (status == "posted") conflict("ALREADY_POSTED", k.display + " is already posted");
  if (status == "void") conflict("DOCUMENT_VOID", k.display + " is void");
  return *doc;
}

// The lines are added under `items` to the returned copy only. The stored document has no such
// member, so the result is meant for answers and not for storing back.
Json readDocument(sql::Conn& c, const DocKind& k, const std::string& id) {
  auto doc = store::live(c, k.path, id);
  if (!doc) notFound(k.display + " not found.");
  if (!k.lineModel.empty()) {
    Json items = Json::array();
    for (auto& line : store::children(c, k.lineModel, id)) items.push_back(std::move(line));
    (*doc)["items"] = std::move(items);
  }
  return *doc;
}

// An empty id creates a document; any other id must name one that loadDraft accepts. The answer is
// read back from the store, so it shows the lines with the ids and versions they were stored with.
Json saveDraft(sql::Conn& c, const DocKind& k, const std::string& id, const Json& body,
               const std::string& userId) {
  Json doc = id.empty() ? newDocument(c, k, userId) : loadDraft(c, k, id);
  // Kinds are told apart by address, so `k` must be the object that docKind or one of the kind
  // functions returns. A copy of the payments kind would be saved as a lined document.
  if (&k == &expensesKind()) {
    saveExpenseDraft(c, doc, body);
  } else if (&k == &paymentsKind()) {
    savePaymentDraft(c, doc, body);
  } else {
    saveLinedDraft(c, k, doc, body);
  }
  return readDocument(c, k, doc["id"].get<std::string>());
}

void deleteDraft(sql::Conn& c, const DocKind& k, const std::string& id) {
  auto doc = store::live(c, k.path, id);
  if (!doc) notFound(k.display + " not found.");
  if (doc->value("status", std::string("draft")) != "draft") {
    conflict("NOT_DRAFT",
             "Only drafts can be deleted. Void a posted " + lowerName(k) + " instead.");
  }
  // The lines are removed along with their document, or they would stay live with a parent that is
  // gone.
  if (!k.lineModel.empty()) {
    for (const auto& line : store::children(c, k.lineModel, id)) {
      store::remove(c, k.lineModel, line.value("id", std::string()));
    }
  }
  store::remove(c, k.path, id);
}

// Does nothing for a missing document or one that is not a draft, since the figures of a posted
// document must stay those of its journal entry. Unlike in loadDraft, a missing status does not
// count as a draft here.
void recomputeDraft(sql::Conn& c, const DocKind& k, const std::string& id) {
  auto doc = store::live(c, k.path, id);
  if (!doc || doc->value("status", std::string()) != "draft") return;
  std::string currency = doc->value("currency", std::string());
  // With an amount of 10000 and allocations of 4000 and 2500, applied becomes 6500 and unapplied
  // 3500.
  if (&k == &paymentsKind()) {
    int64_t applied = 0;
    for (const auto& a : store::children(c, "payment_allocations", id))
      applied += amountOf(a, "amount");
    (*doc)["applied"] = money::make(applied, currency);
    (*doc)["unapplied"] = money::make(amountOf(*doc, "amount") - applied, currency);
  } else if (!k.lineModel.empty()) {
    setTotals(*doc, totalsOf(c, store::children(c, k.lineModel, id)), currency);
  }
  // A document of a kind without lines gets here with its figures untouched and is stored as it
  // was.
  store::put(c, k.path, *doc);
}

}  // namespace corb::server::books
