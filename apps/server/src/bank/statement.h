// Bank statement files read into plain lines: OFX/QFX through libofx, and CSV through a column
// mapping the user chose for the account. Reading never touches the books; a file with any
// unreadable row is refused as a whole, so an import adds either every line or none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corb/json.h"

namespace corb::server::bank {

struct StatementLine {
  std::string date;  // YYYY-MM-DD
  std::string description;
  std::string reference;
  int64_t amount = 0;     // minor units; money into the account is positive
  std::string bankTxnId;  // the bank's own id for the transaction, or ""
};

struct ParsedStatement {
  std::vector<StatementLine> lines;
  std::string currency;             // from the file when it says, else ""
  int64_t ignored = 0;              // rows without an amount (balance notes and the like)
  std::vector<std::string> errors;  // one readable sentence per problem; any error refuses the file
};

// Whether the bytes look like an OFX 1.x (SGML) or 2.x (XML) file, QFX included.
bool looksLikeOfx(std::string_view bytes);

// `digits` is the account currency's number of minor digits. `tmpDir` receives a short-lived copy
// of the file, since libofx reads files only.
ParsedStatement parseOfx(std::string_view bytes, int digits, const std::string& tmpDir);

// How the columns of one bank's CSV export map to statement lines; stored per bank account.
struct CsvMapping {
  std::string date;  // header names, matched without regard to case or outer spaces
  std::string description;
  std::string reference;  // optional
  std::string amount;     // either a signed amount column ...
  std::string debit;      // ... or money-out and money-in columns
  std::string credit;
  std::string dateFormat = "YYYY-MM-DD";
  std::string decimalSeparator = ".";
};

// The date formats a mapping may name.
const std::vector<std::string>& csvDateFormats();

// Reads a mapping from a request body; field problems go to `errors` keyed by member name.
CsvMapping mappingFromJson(const Json& body, Json& errors);
Json mappingToJson(const CsvMapping& m);

ParsedStatement parseCsv(std::string_view bytes, const CsvMapping& mapping, int digits);

// A date in one of csvDateFormats() as YYYY-MM-DD, or nullopt.
std::optional<std::string> readDate(std::string_view text, const std::string& format);
// An amount text ("1,234.50", "-12", "(40.00)", "1.234,50") in minor units, or nullopt.
std::optional<int64_t> readAmount(std::string_view text, char decimalSeparator, int digits);

}  // namespace corb::server::bank
