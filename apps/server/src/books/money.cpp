/*
 * Builds, reads, calculates and prints money held as whole minor units with a currency code.
 * Values from outside pass through the reader, which enforces the currency form and the size
 * limit. Arithmetic is done in 128 bits and gives nullopt when a result passes that limit, so
 * callers must test it before use. Text and spreadsheet output both take their scale from the
 * table of minor digits.
 */
#include "books/money.h"

#include <cmath>

namespace corb::server::money {

// Case is ignored here, unlike in isCurrency, and a code in neither table gets two digits.
int minorDigits(std::string_view code) {
  static const char* zero[] = {"BIF", "CLP", "DJF", "GNF", "ISK", "JPY", "KMF", "KRW", "PYG",
                               "RWF", "UGX", "UYI", "VND", "VUV", "XAF", "XOF", "XPF"};
  static const char* three[] = {"BHD", "IQD", "JOD", "KWD", "LYD", "OMR", "TND"};
  std::string c(code);
  for (char& ch : c)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
  for (const char* z : zero)
    if (c == z) return 0;
  for (const char* t : three)
    if (c == t) return 3;
  return 2;
}

bool isCurrency(std::string_view code) {
  if (code.size() != 3) return false;
  for (char c : code)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

Json make(int64_t amount, std::string_view currency) {
  return {{"amount", amount}, {"currency", std::string(currency)}};
}

// The reasons are written to follow a field name, as in "debit is too large". The why text is set
// only on failure and may be left out.
std::optional<Value> read(const Json& v, std::string* why) {
  auto bad = [&](const char* reason) -> std::optional<Value> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (!v.is_object()) return bad("must be an amount of money");
  const Json* a = member(v, "amount");
  const Json* c = member(v, "currency");
  if (!a || !c) return bad("must have an amount and a currency");
  Value out;
  if (a->is_number_integer()) {
    out.amount = a->get<int64_t>();
  } else if (a->is_number_unsigned()) {
    if (a->get<uint64_t>() > uint64_t(kMaxAmount)) return bad("is too large");
    out.amount = int64_t(a->get<uint64_t>());
  } else if (a->is_number_float() && std::floor(a->get<double>()) == a->get<double>() &&
             std::fabs(a->get<double>()) <= double(kMaxAmount)) {
    out.amount = static_cast<int64_t>(a->get<double>());
  } else {
    return bad("must be a whole number of minor units");
  }
  if (out.amount > kMaxAmount || out.amount < -kMaxAmount) return bad("is too large");
  if (!c->is_string() || !isCurrency(c->get<std::string>())) {
    return bad("must have a three-letter currency code");
  }
  out.currency = c->get<std::string>();
  return out;
}

std::optional<int64_t> times(int64_t a, int64_t b) {
  Wide p = static_cast<Wide>(a) * b;
  if (p > kMaxAmount || p < -kMaxAmount) return std::nullopt;
  return static_cast<int64_t>(p);
}

std::optional<int64_t> plus(int64_t a, int64_t b) {
  Wide p = static_cast<Wide>(a) + b;
  if (p > kMaxAmount || p < -kMaxAmount) return std::nullopt;
  return static_cast<int64_t>(p);
}

std::optional<int64_t> taxOn(int64_t amount, int64_t rateBps) {
  Wide product = static_cast<Wide>(amount) * rateBps;
  Wide q = product / 10000;
  Wide r = product % 10000;
  if (r < 0) r = -r;
  // Division truncates toward zero, so a remainder of half or more moves the result one step
  // outward. The direction comes from the product because the quotient may be 0: -25 at 200 basis
  // points gives -5000, a quotient of 0 and a result of -1.
  if (2 * r >= 10000) q += product < 0 ? -1 : 1;
  if (q > kMaxAmount || q < -kMaxAmount) return std::nullopt;
  return static_cast<int64_t>(q);
}

std::string format(int64_t amount, std::string_view currency) {
  int d = minorDigits(currency);
  bool negative = amount < 0;
  // Negated as unsigned, because the smallest int64_t has no positive counterpart.
  uint64_t abs = negative ? uint64_t(0) - uint64_t(amount) : uint64_t(amount);
  uint64_t scale = 1;
  for (int i = 0; i < d; ++i) scale *= 10;
  std::string whole = std::to_string(abs / scale);
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three: 12345 gets one before its
    // third digit, giving 12,345.
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(whole[i]);
  }
  std::string out = std::string(negative ? "-" : "") + std::string(currency) + " " + grouped;
  if (d > 0) {
    // The remainder loses its leading zeros, so 5 cents must be padded to "05" or it would read as
    // 50.
    std::string frac = std::to_string(abs % scale);
    while (static_cast<int>(frac.size()) < d) frac.insert(frac.begin(), '0');
    out += "." + frac;
  }
  return out;
}

double major(int64_t amount, std::string_view currency) {
  return static_cast<double>(amount) / std::pow(10.0, minorDigits(currency));
}

}  // namespace corb::server::money
