// Totals of documents' lines in minor units, refusing amounts beyond what money holds.
#include "books/document_parts.h"
#include "books/money.h"
#include "db/store.h"
#include "values.h"

namespace corb::server::books {

// A blank id, a rate that is not live and a rate without a readable rate_bps all give 0, so such a
// line is simply untaxed.
int64_t rateBps(sql::Conn& c, const std::string& taxRateId) {
  if (taxRateId.empty()) return 0;
  auto rate = store::live(c, "tax_rates", taxRateId);
  if (!rate) return 0;
  auto bps = optInt(*rate, "rate_bps");
  return bps ? *bps : 0;
}

// Missing and unreadable amounts both come back as 0, so a caller cannot tell them from a real
// zero.
int64_t amountOf(const Json& obj, const char* key) {
  const Json* m = member(obj, key);
  if (!m) return 0;
  auto v = money::read(*m);
  return v ? v->amount : 0;
}

// Callers dereference their empty optional right after this call, so it must not return.
void tooLarge() {
  unprocessable("AMOUNT_TOO_LARGE", "The amounts are too large.");
}

LineTotals lineTotals(sql::Conn& c, const Json& line) {
  auto qty = optInt(line, "quantity");
  int64_t price = amountOf(line, "unit_price");
  auto amount = money::times(price, qty ? *qty : 0);
  if (!amount) tooLarge();
  auto tax = money::taxOn(*amount, rateBps(c, text(line, "tax_rate_id")));
  if (!tax) tooLarge();
  return {*amount, *tax};
}

// Tax is worked out per line and then summed. Lines of 750 with tax 75 and 250 with tax 25 give
// subtotal 1000, tax 100 and total 1100.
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

// Paid restarts at 0 and outstanding at the full total, so calling this on a partly settled
// document would wipe its settlement.
void setTotals(Json& doc, const Totals& t, const std::string& currency) {
  doc["subtotal"] = money::make(t.subtotal, currency);
  doc["tax"] = money::make(t.tax, currency);
  doc["total"] = money::make(t.total, currency);
  doc["paid"] = money::make(0, currency);
  doc["outstanding"] = money::make(t.total, currency);
}

}  // namespace corb::server::books
