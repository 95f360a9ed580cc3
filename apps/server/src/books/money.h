// Money as {amount: integer minor units, currency: three-letter code}; tax rounding; text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "corb/json.h"

namespace corb::server::money {

// Products of amounts are computed wide so that no intermediate overflows.
__extension__ using Wide = __int128;

constexpr int64_t kMaxAmount = 9007199254740991;  // 2^53 - 1: exact in every client

int minorDigits(std::string_view code);
bool isCurrency(std::string_view code);  // three upper-case letters A-Z

Json make(int64_t amount, std::string_view currency);

// A Money value from a request, or nullopt with a reason in `why`.
struct Value {
  int64_t amount = 0;
  std::string currency;
};
std::optional<Value> read(const Json& v, std::string* why = nullptr);

// Tax on an amount at a rate in basis points, rounded half away from zero; nullopt on overflow.
std::optional<int64_t> taxOn(int64_t amount, int64_t rateBps);
// a * b with overflow and the exact-integer limit checked.
std::optional<int64_t> times(int64_t a, int64_t b);
std::optional<int64_t> plus(int64_t a, int64_t b);

// "UGX 150,000" / "USD 1,234.50" / "-USD 0.05" for documents and files.
std::string format(int64_t amount, std::string_view currency);
// "1234.50": plain number text, for spreadsheets.
double major(int64_t amount, std::string_view currency);

}  // namespace corb::server::money
