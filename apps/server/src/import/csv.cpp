/*
 * Reads CSV text in a single pass into records of strings. parse drops a byte-order mark, judges
 * the delimiter from the first line, then walks the bytes with one flag for being inside quotes
 * and one for standing at a field's start. It does not check the encoding; validUtf8 is separate,
 * and a caller that needs UTF-8 runs it first.
 */
#include "import/csv.h"

#include <cstdint>

namespace corb::server::csv {

// The lead byte tells how many continuation bytes follow, and each adds six bits: C3 A9 gives (3
// << 6) | 0x29 = 0xE9. Empty text is valid.
bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Each length has a smallest code point it may carry. C0 AF decodes to 0x2F, which fits in one
    // byte, so it is refused.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

namespace {

// The delimiter used most often on the first line outside quotes; a comma when none is.
char guessDelimiter(std::string_view text) {
  size_t comma = 0, semicolon = 0, tab = 0;
  bool quoted = false;
  for (char ch : text) {
    // A doubled quote flips the flag twice and so leaves it as it was.
    if (ch == '"') quoted = !quoted;
    if (quoted) continue;
    if (ch == '\n' || ch == '\r') break;
    if (ch == ',') ++comma;
    if (ch == ';') ++semicolon;
    if (ch == '\t') ++tab;
  }
  // A comma wins its ties, and a semicolon wins a tie with a tab.
  if (semicolon > comma && semicolon >= tab) return ';';
  if (tab > comma && tab > semicolon) return '\t';
  return ',';
}

}  // namespace

Table parse(std::string_view text) {
  Table t;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  t.delimiter = guessDelimiter(text);
  const char d = t.delimiter;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;        // inside a quoted value
  bool fieldStarted = false;  // anything read for the current record
  size_t quoteRow = 0;
  auto endField = [&] {
    row.push_back(std::move(field));
    field.clear();
  };
  // A blank line also ends a record, giving a row with one empty field; callers must skip such
  // rows themselves.
  auto endRow = [&] {
    endField();
    t.rows.push_back(std::move(row));
    row.clear();
    fieldStarted = false;
  };
  size_t i = 0;
  bool atFieldStart = true;
  while (i < text.size()) {
    char ch = text[i];
    if (quoted) {
      if (ch == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field.push_back('"');
          i += 2;
          continue;
        }
        quoted = false;
        ++i;
        continue;
      }
      if (ch == '\r') {
        // A line break inside a value is kept as one "\n", whatever the file used.
        field.push_back('\n');
        i += (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        continue;
      }
      field.push_back(ch);
      ++i;
      continue;
    }
    // A quote opens a quoted value only as the first character of a field, so 5" pipe keeps its
    // quote.
    if (ch == '"' && atFieldStart) {
      quoted = true;
      quoteRow = t.rows.size() + 1;
      fieldStarted = true;
      atFieldStart = false;
      ++i;
      continue;
    }
    if (ch == d) {
      endField();
      fieldStarted = true;
      atFieldStart = true;
      ++i;
      continue;
    }
    if (ch == '\r' || ch == '\n') {
      endRow();
      atFieldStart = true;
      i += (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    // Text after a closing quote, or a quote inside an unquoted value, is kept as it stands.
    field.push_back(ch);
    fieldStarted = true;
    atFieldStart = false;
    ++i;
  }
  if (quoted) {
    t.error = "A quoted value that starts on row " + std::to_string(quoteRow) +
              " is not closed. Check the quotation marks in the file.";
    t.errorRow = quoteRow;
    return t;
  }
  // Adds a last record that has no line end. "a," still gives two fields, while text ending in a
  // line break adds no extra row.
  if (fieldStarted || !field.empty()) endRow();
  return t;
}

}  // namespace corb::server::csv
