// A CSV reader for files saved from spreadsheets: a UTF-8 byte-order mark, CRLF, LF or CR line
// ends, quoted values with doubled quotes, delimiters and line breaks inside them, and the
// delimiter (comma, semicolon or tab) judged from the header line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corb::server::csv {

struct Table {
  std::vector<std::vector<std::string>> rows;  // records in file order (row 1 is the first)
  char delimiter = ',';
  std::string error;    // set when the text cannot be read as CSV
  size_t errorRow = 0;  // the record where the problem starts (1-based)
};

Table parse(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool validUtf8(std::string_view s);

}  // namespace corb::server::csv
