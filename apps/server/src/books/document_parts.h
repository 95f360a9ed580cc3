// What the documents' drafts, posting and voiding share: reading a body's members, totals of
// lines, the draft as stored, and settling an invoice or bill by a payment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "books/documents.h"
#include "books/errors.h"
#include "corb/json.h"
#include "corb/sqlite.h"

namespace corb::server::books {

constexpr size_t kMaxLines = 500;

// "Invoice" -> "invoice", for messages.
std::string lowerName(const DocKind& k);

// An id member: a text, or null/absent/"" for none. Anything else is a field problem.
std::string readId(const Json& obj, const std::string& key, FieldErrors& errs,
                   const std::string& path);
// A field problem at `path` when `id` names no live record of `model`.
void checkRef(sql::Conn& c, FieldErrors& errs, const std::string& path, const char* model,
              const std::string& id, const std::string& what);
std::string readText(const Json& obj, const std::string& key, size_t max, FieldErrors& errs,
                     const std::string& path);
// A day as YYYY-MM-DD; absent or blank is today when `required`, else "".
std::string readDate(const Json& obj, const std::string& key, FieldErrors& errs, bool required);

// The tax rate's basis points; 0 for none or a deleted rate.
int64_t rateBps(sql::Conn& c, const std::string& taxRateId);
// A money member's amount; 0 when absent or unreadable.
int64_t amountOf(const Json& obj, const char* key);
void tooLarge();

struct LineTotals {
  int64_t amount = 0;
  int64_t tax = 0;
};
LineTotals lineTotals(sql::Conn& c, const Json& line);
Totals totalsOf(sql::Conn& c, const std::vector<Json>& lines);
// Sets subtotal, tax, total, and paid (0) and outstanding (the total).
void setTotals(Json& doc, const Totals& t, const std::string& currency);

// The stored document, refusing anything that is not a draft.
Json loadDraft(sql::Conn& c, const DocKind& k, const std::string& id);

// Adds `delta` to a settled document's paid amount (and takes it off its outstanding).
void applyToDocument(sql::Conn& c, const std::string& model, const std::string& id, int64_t delta);

}  // namespace corb::server::books
