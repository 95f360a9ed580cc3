/*
 * Checks an uploaded CSV file against the books and, when asked, writes its records. run reads the
 * text, maps the header to known columns, gathers the non-empty rows and hands them to the planner
 * for the kind. The planner fills one shared Plan with records, counts and problems. Nothing is
 * written until the whole file is planned, so a check and an import judge rows by the same code.
 * Problems with row 0 concern the whole file and always prevent writing.
 */
#include "import/importer.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "books/chart.h"
#include "books/records.h"
#include "corb/strings.h"
#include "db/store.h"
#include "http/api.h"
#include "import/csv.h"
#include "import/plan.h"

namespace corb::server::importer {
namespace {

constexpr size_t kPreviewRows = 10;
// Limits only the list sent back; the plan keeps every problem, so decisions and counts use them
// all.
constexpr size_t kMaxProblems = 1000;

// "Income account (code)" -> "income_account".
std::string canonicalHeader(const std::string& h) {
  std::string s = trimSpace(h);
  if (auto paren = s.find('('); paren != std::string::npos) s = trimSpace(s.substr(0, paren));
  s = toLowerAscii(s);
  for (char& ch : s)
    if (ch == ' ' || ch == '-') ch = '_';
  return s;
}

// Read once before planning, so rows are looked up in memory. Accounts without a code are left
// out, and tax rate names are trimmed and lowered, so lookups must do the same.
Books loadBooks(sql::Conn& c) {
  Books b;
  b.currency = books::baseCurrency(c);
  for (const auto& a : store::all(c, "accounts")) {
    std::string code = a.value("code", std::string());
    if (!code.empty()) b.accountsByCode[code] = {a.value("id", ""), a.value("type", "")};
  }
  for (const auto& t : store::all(c, "tax_rates")) {
    b.taxRatesByName[toLowerAscii(trimSpace(t.value("name", std::string())))] = t.value("id", "");
  }
  return b;
}

Json problemJson(const Problem& p) {
  return {{"row", p.row}, {"field", p.field}, {"message", p.message}};
}

}  // namespace

// An unknown kind throws, while anything wrong with the file comes back as a normal result with
// applied set to false.
Json run(sql::Conn& c, const Request& req) {
  const ImportKind* kind = importKindOf(req.kind);
  if (!kind) throw std::invalid_argument("unknown import kind " + req.kind);
  Plan plan;
  Json preview = Json::array();
  int64_t total = 0;
  // Captures by reference, so it reports the plan, total and preview as they stand when called. It
  // may add a warning, so each path calls it once, as its last step.
  auto result = [&](bool applied) {
    Json errors = Json::array();
    for (size_t i = 0; i < plan.problems.size() && i < kMaxProblems; ++i) {
      errors.push_back(problemJson(plan.problems[i]));
    }
    if (plan.problems.size() > kMaxProblems) {
      plan.warnings.push_back("Only the first " + std::to_string(kMaxProblems) + " of " +
                              std::to_string(plan.problems.size()) + " problems are listed.");
    }
    Json out = Json::object();
    out["total"] = total;
    out["valid"] = plan.valid;
    out["skipped"] = plan.skipped;
    out["applied"] = applied;
    out["errors"] = errors;
    out["warnings"] = plan.warnings;
    out["preview"] = preview;
    return out;
  };
  auto fileProblem = [&](const std::string& message) {
    plan.problems.push_back({0, "", message});
    plan.valid = 0;
    return result(false);
  };

  // A zero byte is well-formed UTF-8, so it needs its own test.
  if (req.csv.find('\0') != std::string::npos || !csv::validUtf8(req.csv)) {
    return fileProblem("The file is not UTF-8 text. In Excel, save it as \"CSV UTF-8\".");
  }
  csv::Table table = csv::parse(req.csv);
  if (!table.error.empty()) return fileProblem(table.error);
  if (table.rows.empty()) return fileProblem("The file is empty.");

  // The header: known columns by name, in any order.
  Sheet sheet;
  const auto& header = table.rows[0];
  for (size_t i = 0; i < header.size(); ++i) {
    std::string name = canonicalHeader(header[i]);
    if (name.empty()) continue;
    if (std::find(kind->columns.begin(), kind->columns.end(), name) == kind->columns.end()) {
      plan.warnings.push_back("The column \"" + trimSpace(header[i]).substr(0, 60) +
                              "\" is not used and was left out.");
      continue;
    }
    // Compared after canonicalHeader, so "Unit price" and "unit_price" in one header count as the
    // same column twice.
    if (sheet.has(name)) return fileProblem("The column \"" + name + "\" appears twice.");
    sheet.index[name] = i;
  }
  preview.push_back(header);
  for (const auto& col : kind->required) {
    if (!sheet.has(col)) {
      plan.problems.push_back({0, col, "The column \"" + col + "\" is missing."});
    }
  }
  // Either column is enough, a rule that the list of required columns cannot express.
  if (req.kind == "opening-balances" && !sheet.has("debit") && !sheet.has("credit")) {
    plan.problems.push_back({0, "", "The columns \"debit\" and \"credit\" are missing."});
  }

  std::vector<Line> lines;
  int64_t blank = 0;
  for (size_t r = 1; r < table.rows.size(); ++r) {
    const auto& cells = table.rows[r];
    bool empty = std::all_of(cells.begin(), cells.end(),
                             [](const std::string& v) { return trimSpace(v).empty(); });
    if (empty) {
      ++blank;
      continue;
    }
    // The header is row 1, so index r is row r + 1. Blank rows are dropped but keep their number:
    // after a blank row 3, the next is still row 4.
    lines.push_back({static_cast<int64_t>(r + 1), cells});
    // The header already takes one place, so "<=" lets in ten data rows, eleven entries in all.
    if (preview.size() <= kPreviewRows) preview.push_back(cells);
  }
  for (auto& row : preview) {
    for (auto& cell : row) {
      std::string v = cell.get<std::string>();
      if (v.size() > 200) cell = v.substr(0, 200) + "…";
    }
  }
  total = static_cast<int64_t>(lines.size());
  if (blank > 0) {
    plan.warnings.push_back(std::to_string(blank) +
                            (blank == 1 ? " empty row was" : " empty rows were") + " left out.");
  }
  // Header problems end the run here, after the total and preview are known, so the answer can
  // still show them.
  if (!plan.problems.empty()) return result(false);
  if (lines.empty()) return fileProblem("The file has no rows below its header.");
  if (lines.size() > kMaxRows) {
    return fileProblem("The file has " + std::to_string(lines.size()) +
                       " rows. Import at most 5,000 rows at a time; split the file.");
  }
  for (const auto& l : lines) {
    // Shorter rows pass; only surplus values, which belong to no column, are refused.
    if (l.cells.size() > header.size()) {
      plan.problems.push_back({l.row, "", "This row has more values than the header has columns."});
    }
  }
  std::set<int64_t> tooWide;
  for (const auto& p : plan.problems) tooWide.insert(p.row);
  std::vector<Line> usable;
  // Rows already refused for their width stay out of planning, so they are neither counted as
  // valid nor given further problems.
  for (const auto& l : lines)
    if (!tooWide.count(l.row)) usable.push_back(l);

  Books books = loadBooks(c);
  if (req.kind == "contacts") planContacts(c, books, sheet, usable, plan);
  if (req.kind == "items") planItems(c, books, sheet, usable, plan);
  if (req.kind == "accounts") planAccounts(books, sheet, usable, plan);
  if (req.kind == "tax-rates") planTaxRates(c, books, sheet, usable, plan);
  if (req.kind == "opening-balances") planOpening(c, books, sheet, usable, req.date, plan);
  // Row 0 comes first, and problems of the same row keep the order in which they were found.
  std::stable_sort(plan.problems.begin(), plan.problems.end(),
                   [](const Problem& a, const Problem& b) { return a.row < b.row; });

  bool fileLevel = std::any_of(plan.problems.begin(), plan.problems.end(),
                               [](const Problem& p) { return p.row == 0; });
  // skipErrors excuses problems in single rows only. With 8 valid rows and 2 bad ones, an import
  // is refused without it and writes 8 with it.
  if (!req.apply || fileLevel || plan.valid == 0 || (!plan.problems.empty() && !req.skipErrors)) {
    return result(false);
  }
  if (req.kind == "opening-balances") {
    writeOpening(c, books, req.date, plan);
  } else {
    books::Pusher who{req.userId, false};
    for (const auto& [model, record] : plan.records) {
      books::PushChange ch{"create", model, record["id"].get<std::string>(), 0, record};
      Json outcome = books::applyChange(c, ch, who);
      // Earlier records may already be applied at this point. No transaction is opened here, so
      // the caller must hold one and roll it back when this throws.
      if (!outcome.value("ok", false)) {
        // Checked above; a refusal here means the books changed underneath: nothing is kept.
        throw ApiError(409, "IMPORT_CONFLICT",
                       "The books changed while importing: " + outcome.value("message", "") +
                           ". Check the file again.");
      }
    }
  }
  if (!plan.problems.empty()) {
    // Counts rows, not problems: a row with three bad values is one row left out.
    std::set<int64_t> rows;
    for (const auto& p : plan.problems) rows.insert(p.row);
    plan.warnings.push_back(
        std::to_string(rows.size()) +
        (rows.size() == 1 ? " row with problems was" : " rows with problems were") + " left out.");
  }
  return result(true);
}

}  // namespace corb::server::importer
