// CSV statements: the header row names the columns; the mapping says which hold what.
#include <algorithm>
#include <cctype>

#include "bank/statement.h"
#include "books/dates.h"
#include "books/money.h"
#include "import/csv.h"

namespace corb::server::bank {
namespace {

// Shrinks the half-open range from b to e from both ends, so text that is all whitespace meets in
// the middle and gives an empty string. The cast matters: isspace is undefined for a negative
// char, which bytes above 127 can be.
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// The column of a header name, or -1.
int columnOf(const std::vector<std::string>& header, const std::string& name) {
  // An empty name means the mapping leaves this column out. A missing header gives the same -1, so
  // parseCsv looks at the name to tell the two apart.
  if (name.empty()) return -1;
  std::string want = lower(trim(name));
  // Names match whatever their case or outer spaces, and the first match wins when a header name
  // is repeated.
  for (size_t i = 0; i < header.size(); ++i)
    if (lower(trim(header[i])) == want) return static_cast<int>(i);
  return -1;
}

// An unmapped column and a row shorter than the header both read as empty text, so callers need no
// bounds check of their own.
std::string cell(const std::vector<std::string>& row, int col) {
  if (col < 0 || static_cast<size_t>(col) >= row.size()) return "";
  return trim(row[static_cast<size_t>(col)]);
}

// An absent or null member is empty text without an error; whether it may be empty is left to the
// caller. The limit counts bytes, and text that is too long is still returned beside its error.
std::string textMember(const Json& body, const char* key, Json& errors, size_t max = 200) {
  const Json* m = member(body, key);
  if (!m || m->is_null()) return "";
  if (!m->is_string()) {
    errors[key] = "Enter text.";
    return "";
  }
  std::string s = trim(m->get<std::string>());
  if (s.size() > max) errors[key] = "Use at most " + std::to_string(max) + " characters.";
  return s;
}

}  // namespace

// readDate walks a format letter by letter, so a format added here must be ten characters long and
// use Y, M and D only for digits.
const std::vector<std::string>& csvDateFormats() {
  static const std::vector<std::string> f = {"YYYY-MM-DD", "DD/MM/YYYY", "MM/DD/YYYY",
                                             "DD.MM.YYYY", "DD-MM-YYYY", "YYYY/MM/DD"};
  return f;
}

// Gathers the problems under the member names instead of stopping at the first. The returned
// mapping is fit for use only if errors is still empty afterwards.
CsvMapping mappingFromJson(const Json& body, Json& errors) {
  CsvMapping m;
  m.date = textMember(body, "date", errors);
  m.description = textMember(body, "description", errors);
  m.reference = textMember(body, "reference", errors);
  m.amount = textMember(body, "amount", errors);
  m.debit = textMember(body, "debit", errors);
  m.credit = textMember(body, "credit", errors);
  std::string format = textMember(body, "date_format", errors);
  std::string separator = textMember(body, "decimal_separator", errors);
  if (m.date.empty()) errors["date"] = "Choose the date column.";
  if (m.description.empty()) errors["description"] = "Choose the description column.";
  // Either one signed column or a pair of columns must be chosen, never a mix. With only debit
  // set, for instance, the last branch puts the error under credit, the one still to be filled.
  if (m.amount.empty() && m.debit.empty() && m.credit.empty()) {
    errors["amount"] = "Choose the amount column, or the money out and money in columns.";
  } else if (!m.amount.empty() && (!m.debit.empty() || !m.credit.empty())) {
    errors["amount"] = "Choose either an amount column or money out and money in columns.";
  } else if (m.amount.empty() && (m.debit.empty() || m.credit.empty())) {
    errors[m.debit.empty() ? "debit" : "credit"] =
        "Choose both the money out and money in columns.";
  }
  // A blank format or separator keeps the default of CsvMapping, and the check that follows covers
  // defaults and given values alike.
  if (!format.empty()) m.dateFormat = format;
  const auto& formats = csvDateFormats();
  if (std::find(formats.begin(), formats.end(), m.dateFormat) == formats.end()) {
    errors["date_format"] = "Choose one of the date formats offered.";
  }
  if (!separator.empty()) m.decimalSeparator = separator;
  if (m.decimalSeparator != "." && m.decimalSeparator != ",") {
    errors["decimal_separator"] = "The decimal separator is a point or a comma.";
  }
  return m;
}

// The keys must stay those mappingFromJson reads, because storedMapping passes the saved JSON back
// through it.
Json mappingToJson(const CsvMapping& m) {
  return {{"date", m.date},
          {"description", m.description},
          {"reference", m.reference},
          {"amount", m.amount},
          {"debit", m.debit},
          {"credit", m.credit},
          {"date_format", m.dateFormat},
          {"decimal_separator", m.decimalSeparator}};
}

// Walks text and format in step, sorting digits into year, month and day. With DD/MM/YYYY,
// "31/12/2024" gives "2024-12-31". Any other character must equal the format's own, and an
// unpadded "1/2/2024" fails on its length.
std::optional<std::string> readDate(std::string_view text, const std::string& format) {
  std::string t = trim(text);
  if (t.size() != 10 || format.size() != 10) return std::nullopt;
  std::string y, mo, d;
  for (size_t i = 0; i < 10; ++i) {
    char f = format[i];
    char ch = t[i];
    if (f == 'Y' || f == 'M' || f == 'D') {
      if (!std::isdigit(static_cast<unsigned char>(ch))) return std::nullopt;
      (f == 'Y' ? y : f == 'M' ? mo : d).push_back(ch);
    } else if (ch != f) {
      return std::nullopt;
    }
  }
  std::string iso = y + "-" + mo + "-" + d;
  // The loop proves only that digits stand in the right places; whether they make a date is
  // decided here.
  if (!dates::parse(iso)) return std::nullopt;
  return iso;
}

// Gives the amount in the currency's smallest unit, working on digits only so that no
// floating-point rounding creeps in. With a comma as separator and two digits, "1.234,5" collects
// "1234" and "5", pads the fraction to "50" and returns 123450.
std::optional<int64_t> readAmount(std::string_view text, char decimalSeparator, int digits) {
  std::string t = trim(text);
  bool negative = false;
  if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
    negative = true;
    t = trim(std::string_view(t).substr(1, t.size() - 2));
  }
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    // The sign is combined, not flipped, so "(-5)" stays negative.
    negative = negative || t[0] == '-';
    t = trim(std::string_view(t).substr(1));
  } else if (!t.empty() && t.back() == '-') {  // "12.50-" as some banks print debits
    negative = true;
    t.pop_back();
  }
  // The group mark is whichever of point and comma is not the decimal separator. Read with a point
  // as separator, "1.234,56" is therefore refused at its comma, since group marks may not follow
  // the separator.
  const char group = decimalSeparator == ',' ? '.' : ',';
  std::string whole, fraction;
  bool inFraction = false;
  for (char ch : t) {
    if (std::isdigit(static_cast<unsigned char>(ch))) {
      (inFraction ? fraction : whole).push_back(ch);
    } else if (ch == decimalSeparator && !inFraction) {
      inFraction = true;
    } else if ((ch == group || ch == ' ' || ch == '\'') && !inFraction) {
      continue;
    } else {
      return std::nullopt;
    }
  }
  if (whole.empty() && fraction.empty()) return std::nullopt;
  // Extra decimals are refused rather than rounded: with two digits "12.345" fails, while "12.300"
  // is cut to "30".
  if (static_cast<int>(fraction.size()) > digits) {
    // Trailing zeros beyond the currency's digits ("1500.00" in a currency without cents) are fine.
    if (fraction.find_first_not_of('0', static_cast<size_t>(digits)) != std::string::npos)
      return std::nullopt;
    fraction.resize(static_cast<size_t>(digits));
  }
  while (static_cast<int>(fraction.size()) < digits) fraction.push_back('0');
  std::string all = whole + fraction;
  // Leading zeros go first so that the length test counts significant digits only. For all zeros
  // the search finds nothing, min falls back to the full size, and the emptied string becomes 0
  // below.
  all.erase(0, std::min(all.find_first_not_of('0'), all.size()));
  // Fifteen digits fit in an int64_t, so stoll cannot throw for overflow; the real limit is the
  // next test.
  if (all.size() > 15) return std::nullopt;
  int64_t v = all.empty() ? 0 : std::stoll(all);
  if (v > money::kMaxAmount) return std::nullopt;
  return negative ? -v : v;
}

// Problems with the whole file return at once, while problems in rows are collected so that
// several can be corrected together. A row with a problem may still be in lines, so a caller must
// look at errors before using them, as importLines does.
ParsedStatement parseCsv(std::string_view bytes, const CsvMapping& m, int digits) {
  ParsedStatement out;
  if (!csv::validUtf8(bytes)) {
    out.errors.push_back("The file is not UTF-8 text. Save it from the spreadsheet as CSV UTF-8.");
    return out;
  }
  csv::Table table = csv::parse(bytes);
  if (!table.error.empty()) {
    out.errors.push_back("Row " + std::to_string(table.errorRow) + ": " + table.error);
    return out;
  }
  if (table.rows.empty()) {
    out.errors.push_back("The file is empty.");
    return out;
  }
  const auto& header = table.rows[0];
  struct Col {
    const std::string& name;
    int index;
  };
  int date = columnOf(header, m.date);
  int description = columnOf(header, m.description);
  int reference = columnOf(header, m.reference);
  int amount = columnOf(header, m.amount);
  int debit = columnOf(header, m.debit);
  int credit = columnOf(header, m.credit);
  for (const Col& c :
       {Col{m.date, date}, Col{m.description, description}, Col{m.reference, reference},
        Col{m.amount, amount}, Col{m.debit, debit}, Col{m.credit, credit}}) {
    // Only a column that was asked for can be missing. All the missing ones are reported before
    // any row is read.
    if (!c.name.empty() && c.index < 0) {
      out.errors.push_back("The file has no column named \"" + c.name + "\".");
    }
  }
  if (!out.errors.empty()) return out;
  const char sep = m.decimalSeparator == "," ? ',' : '.';
  for (size_t r = 1; r < table.rows.size(); ++r) {
    const auto& row = table.rows[r];
    bool blank =
        std::all_of(row.begin(), row.end(), [](const std::string& s) { return trim(s).empty(); });
    // Wholly blank rows are passed over without counting as ignored.
    if (blank) continue;
    // The header is row 1, so index r is row r + 1 to the reader.
    std::string where = "Row " + std::to_string(r + 1) + ": ";
    StatementLine line;
    auto d = readDate(cell(row, date), m.dateFormat);
    if (!d) {
      out.errors.push_back(where + "the date \"" + cell(row, date).substr(0, 40) +
                           "\" is not in the format " + m.dateFormat + ".");
    } else {
      line.date = *d;
    }
    line.description = cell(row, description).substr(0, 500);
    line.reference = cell(row, reference).substr(0, 200);
    std::optional<int64_t> value;
    // A single amount column takes precedence here; mappingFromJson refuses a mapping that names
    // it along with the pair.
    if (amount >= 0) {
      std::string a = cell(row, amount);
      if (a.empty()) {
        ++out.ignored;
        continue;
      }
      value = readAmount(a, sep, digits);
      if (!value)
        out.errors.push_back(where + "the amount \"" + a.substr(0, 40) + "\" is not a number.");
    } else {
      std::string out_ = cell(row, debit), in = cell(row, credit);
      if (out_.empty() && in.empty()) {
        ++out.ignored;
        continue;
      }
      // An empty side counts as zero. With two digits, money out "30.00" and an empty money in
      // give 0 - 3000 = -3000, and "-30.00" in the money out column gives the same.
      auto o = out_.empty() ? std::optional<int64_t>(0) : readAmount(out_, sep, digits);
      auto i = in.empty() ? std::optional<int64_t>(0) : readAmount(in, sep, digits);
      if (!o)
        out.errors.push_back(where + "the money out \"" + out_.substr(0, 40) +
                             "\" is not a number.");
      if (!i)
        out.errors.push_back(where + "the money in \"" + in.substr(0, 40) + "\" is not a number.");
      // Money out is written as a positive number in its own column.
      if (o && i) value = *i - (*o < 0 ? -*o : *o);
    }
    // Testing value first keeps an unreadable amount, already reported, from being taken for a
    // zero one.
    if (value && *value == 0) {
      ++out.ignored;
      continue;
    }
    if (value) line.amount = *value;
    // Tested once per row, and a row can add up to three messages, so the list may pass 20 before
    // reading stops.
    if (out.errors.size() >= 20) {
      out.errors.push_back("More problems follow; correct these first.");
      break;
    }
    out.lines.push_back(std::move(line));
  }
  // Also reached when there were rows but each was blank or ignored.
  if (out.errors.empty() && out.lines.empty()) {
    out.errors.push_back("The file has no statement lines below its header row.");
  }
  return out;
}

}  // namespace corb::server::bank
