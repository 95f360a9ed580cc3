// What the reports share inside the server: the accounts they list, the reading of their
// parameters, and one function per report (runReport in reports.cpp chooses among them).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "books/reports.h"
#include "corb/json.h"
#include "corb/sqlite.h"

namespace corb::server::books::reporting {

struct Account {
  std::string id, code, name, type, subtype;
};

// Live accounts by id.
std::map<std::string, Account> loadAccounts(sql::Conn& c);
// Accounts ordered by code, then name.
std::vector<Account> sortedAccounts(const std::map<std::string, Account>& accounts);
// A report's date parameter: today when empty and `useToday`, else "" when empty; a field
// problem under `key` when it is not a date.
std::string requireDate(const std::string& value, const std::string& key, bool useToday);
// The asked currency in capitals, or the company's when none was asked.
std::string currencyOf(sql::Conn& c, const ReportParams& p);
// The company's financial year start as "MM-DD".
std::string fiscalStart(sql::Conn& c);
// A range report's days: `to` (today when empty) and `from` (when empty, the start of the
// financial year of `to`), refusing a start after the end.
std::pair<std::string, std::string> dateRange(sql::Conn& c, const ReportParams& p);
Json accountLine(const Account& a, int64_t amount);

Json trialBalance(sql::Conn& c, const ReportParams& p);
Json profitAndLoss(sql::Conn& c, const ReportParams& p);
Json balanceSheet(sql::Conn& c, const ReportParams& p);
Json generalLedger(sql::Conn& c, const ReportParams& p);
Json aging(sql::Conn& c, const ReportParams& p, bool receivables);

}  // namespace corb::server::books::reporting
