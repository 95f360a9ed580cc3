// Values of a cell as typed in a spreadsheet: flags, amounts and percentages.
#include <algorithm>

#include "books/money.h"
#include "import/plan.h"

namespace corb::server::importer {

// Reads cells as people type them and gives no value when the text is not understood. Amounts are
// worked out on the digits as text, without floating point, so no cent is lost to rounding.
// Percentages reuse the amount reader, since two decimals of a percent are basis points just as
// two decimals of a dollar are cents.
std::optional<bool> parseFlag(const std::string& v) {
  std::string s = toLowerAscii(v);
  if (s.empty() || s == "true" || s == "yes" || s == "y" || s == "1" || s == "active") return true;
  if (s == "false" || s == "no" || s == "n" || s == "0" || s == "inactive") return false;
  return std::nullopt;
}

// An amount in the major unit of `currency` as typed ("50000", "19.99", "1,234.50") in minor
// units. Blank reads as 0.
std::optional<int64_t> parseAmount(const std::string& text, const std::string& currency,
                                   std::string& why) {
  int places = money::minorDigits(currency);
  std::string example = places == 0 ? "50000" : "19.99";
  std::string s = text;
  if (s.empty()) return 0;
  if (s[0] == '-') {
    why = "Amounts cannot be negative.";
    return std::nullopt;
  }
  std::string whole, fraction;
  auto dot = s.find('.');
  whole = s.substr(0, dot);
  if (dot != std::string::npos) fraction = s.substr(dot + 1);
  // Thousands separators are accepted only where they group by three.
  if (whole.find(',') != std::string::npos) {
    std::string plain;
    size_t group = 0;
    bool ok = whole.front() != ',' && whole.back() != ',';
    // Counts digits from the right and expects three at each comma: 1,234 passes, while 12,34
    // stops at a group of two and 1,,234 at an empty one.
    for (size_t i = whole.size(); ok && i-- > 0;) {
      if (whole[i] == ',') {
        ok = group == 3;
        group = 0;
      } else {
        ++group;
        plain.insert(plain.begin(), whole[i]);
      }
    }
    if (!ok) {
      why = "Write an amount such as " + example + ".";
      return std::nullopt;
    }
    whole = plain;
  }
  auto allDigits = [](const std::string& v) {
    return v.find_first_not_of("0123456789") == std::string::npos;
  };
  // The digit test accepts empty text, so emptiness is tested separately: .5 is allowed, but a
  // lone dot and 5. are not. A second dot ends up in the fraction and fails as a non-digit.
  if ((whole.empty() && fraction.empty()) || !allDigits(whole) || !allDigits(fraction) ||
      (dot != std::string::npos && fraction.empty())) {
    why = "Write an amount such as " + example + ".";
    return std::nullopt;
  }
  while (static_cast<int>(fraction.size()) > places && fraction.back() == '0') fraction.pop_back();
  if (static_cast<int>(fraction.size()) > places) {
    why = places == 0
              ? currency + " amounts have no decimal places."
              : "Use at most " + std::to_string(places) + " decimal places for " + currency + ".";
    return std::nullopt;
  }
  while (static_cast<int>(fraction.size()) < places) fraction.push_back('0');
  // With the fraction padded to full length, joining the parts gives minor units: 19.5 with two
  // places becomes 1950.
  std::string digits = whole + fraction;
  // For all zeros the search finds nothing, and the min turns that into erasing the whole text,
  // which is read as 0 below.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  // Sixteen digits fit in 64 bits, so std::stoll cannot overflow before the real limit is tested.
  if (digits.size() > 16) {
    why = "This amount is too large.";
    return std::nullopt;
  }
  int64_t v = digits.empty() ? 0 : std::stoll(digits);
  if (v > money::kMaxAmount) {
    why = "This amount is too large.";
    return std::nullopt;
  }
  return v;
}

// "18", "7.5" or "7.5%" as basis points (0 to 10000, at most two decimals).
std::optional<int64_t> parsePercent(std::string s) {
  if (!s.empty() && s.back() == '%') s = trimSpace(s.substr(0, s.size() - 1));
  std::string why;
  auto v = parseAmount(s, "USD", why);  // two decimal places, as percentages are written
  // The empty test is needed because parseAmount reads blank as 0, so a blank cell or a lone %
  // would otherwise pass as a rate of zero.
  if (!v || s.empty() || *v > 10000) return std::nullopt;
  return v;
}

}  // namespace corb::server::importer
