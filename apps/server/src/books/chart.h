// The company, its chart of accounts, and the accounts that posting needs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "corb/json.h"
#include "corb/sqlite.h"

namespace corb::server::books {

struct AccountSeed {
  const char* code;
  const char* name;
  const char* type;     // asset, liability, equity, income, expense
  const char* subtype;  // what posting looks accounts up by
  bool system;
};
const std::vector<AccountSeed>& standardChart();
// Creates the standard chart of accounts; returns the created records.
std::vector<Json> createStandardChart(sql::Conn& c);

// The company (the first one created), or nullopt before setup.
std::optional<Json> company(sql::Conn& c);
std::string baseCurrency(sql::Conn& c);

// Refuses (422 "Period is closed") a posting dated on or before the company's locked_through.
void checkPeriodOpen(sql::Conn& c, const std::string& date);

// The active account of a subtype (the oldest when several); refuses with a clear message when
// the chart has none.
Json accountBySubtype(sql::Conn& c, const std::string& subtype, const std::string& what);

bool isAccountType(const std::string& type);
// "debit" for assets and expenses, "credit" otherwise.
std::string normalSide(const std::string& type);

}  // namespace corb::server::books
