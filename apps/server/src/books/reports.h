// Financial reports computed live from the posted journal, one currency at a time, and their
// layout as a table for files (spreadsheet, PDF).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corb/json.h"
#include "corb/sqlite.h"

namespace corb::server::books {

struct ReportParams {
  std::string currency;   // "" = the company's base currency
  std::string asOf;       // as-of reports; "" = today
  std::string from;       // range reports; "" = start of the financial year of `to`
  std::string to;         // "" = today
  std::string accountId;  // general ledger
};

// The report ids: "trial-balance", "profit-and-loss", "balance-sheet", "general-ledger",
// "aging/receivables", "aging/payables".
bool isReport(const std::string& id);
// The report's answer (the `data` member). Refuses bad parameters with 422 / 404.
Json runReport(sql::Conn& c, const std::string& id, const ReportParams& params);

// A report laid out for files.
struct Cell {
  std::string text;
  bool isAmount = false;
  int64_t amount = 0;
};
struct TableRow {
  std::vector<Cell> cells;
  bool bold = false;
};
struct Table {
  std::string title;
  std::string subtitle;
  std::string currency;
  std::vector<std::string> columns;
  std::vector<bool> numeric;  // right-aligned amount columns
  std::vector<TableRow> rows;
};
Table reportTable(const std::string& id, const Json& report, const std::string& companyName);

}  // namespace corb::server::books
