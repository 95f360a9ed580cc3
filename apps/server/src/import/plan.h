// What the import of each kind shares: the kinds and their columns, the rows of a file as read,
// the problems found per row, the books the rows are checked against, and the plan a kind makes
// of the rows (records to write, or the postings of the opening balances).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corb/json.h"
#include "corb/sqlite.h"
#include "corb/strings.h"

namespace corb::server::importer {

struct ImportKind {
  std::string kind;
  std::string permission;
  std::vector<std::string> columns;   // in template order
  std::vector<std::string> required;  // columns the header must have
};

const ImportKind* importKindOf(std::string_view kind);

struct Problem {
  int64_t row;
  std::string field;
  std::string message;
};

struct Line {
  int64_t row;  // the record's number in the file; the header is row 1
  std::vector<std::string> cells;
};

class Sheet {
 public:
  std::map<std::string, size_t> index;
  bool has(const std::string& col) const { return index.count(col) > 0; }
  std::string operator()(const Line& l, const std::string& col) const {
    auto it = index.find(col);
    if (it == index.end() || it->second >= l.cells.size()) return "";
    return trimSpace(l.cells[it->second]);
  }
};

// Problems of one row as they are found.
struct RowCheck {
  int64_t row;
  std::vector<Problem>& out;
  bool bad = false;
  void add(const std::string& field, const std::string& message) {
    out.push_back({row, field, message});
    bad = true;
  }
  void length(const std::string& field, const std::string& value, size_t max) {
    if (value.size() > max) add(field, "Use at most " + std::to_string(max) + " characters.");
  }
};

// "true", "yes", "1" and blank are true; "false", "no", "0" false; anything else nullopt.
std::optional<bool> parseFlag(const std::string& v);
// An amount in the major unit of `currency` as typed ("50000", "19.99", "1,234.50") in minor
// units. Blank reads as 0.
std::optional<int64_t> parseAmount(const std::string& text, const std::string& currency,
                                   std::string& why);
// "18", "7.5" or "7.5%" as basis points (0 to 10000, at most two decimals).
std::optional<int64_t> parsePercent(std::string s);

struct Account {
  std::string id;
  std::string type;
};

struct Books {
  std::string currency;
  std::map<std::string, Account> accountsByCode;
  std::map<std::string, std::string> taxRatesByName;  // lower-case name -> id
};

// What a kind makes of the rows.
struct Plan {
  std::vector<Problem> problems;
  std::vector<std::string> warnings;
  int64_t valid = 0;
  int64_t skipped = 0;
  std::vector<std::pair<std::string, Json>> records;  // model and record, in writing order
  // Opening balances: signed amounts (debit positive) per account id, in file order.
  std::vector<std::pair<std::string, int64_t>> postings;
};

void planContacts(sql::Conn& c, const Books& books, const Sheet& sh, const std::vector<Line>& lines,
                  Plan& plan);
void planItems(sql::Conn& c, const Books& books, const Sheet& sh, const std::vector<Line>& lines,
               Plan& plan);
void planAccounts(const Books& books, const Sheet& sh, const std::vector<Line>& lines, Plan& plan);
void planTaxRates(sql::Conn& c, const Books& books, const Sheet& sh, const std::vector<Line>& lines,
                  Plan& plan);
// Opening balances as at `date`: one posting per row, balanced, once, in an open period.
void planOpening(sql::Conn& c, const Books& books, const Sheet& sh, const std::vector<Line>& lines,
                 const std::string& date, Plan& plan);
// Posts the planned opening balances as one journal entry.
void writeOpening(sql::Conn& c, const Books& books, const std::string& date, const Plan& plan);

}  // namespace corb::server::importer
