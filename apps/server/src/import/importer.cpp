#include "import/importer.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "books/chart.h"
#include "books/dates.h"
#include "books/money.h"
#include "books/records.h"
#include "corb/ids.h"
#include "corb/strings.h"
#include "db/check.h"
#include "db/store.h"
#include "http/api.h"
#include "import/csv.h"

namespace corb::server::importer {
namespace {

struct ImportKind {
  std::string kind;
  std::string permission;
  std::vector<std::string> columns;   // in template order
  std::vector<std::string> required;  // columns the header must have
};

const std::vector<ImportKind>& importKinds() {
  static const std::vector<ImportKind> s = {
      {"contacts",
       "contacts.create",
       {"kind", "name", "email", "phone", "address", "tax_id", "default_currency",
        "payment_terms_days", "is_active"},
       {"kind", "name"}},
      {"items",
       "items.create",
       {"sku", "name", "type", "unit_price", "unit_cost", "income_account", "expense_account",
        "default_tax_rate", "is_active"},
       {"name"}},
      {"accounts",
       "accounts.create",
       {"code", "name", "type", "subtype", "parent", "is_active"},
       {"code", "name", "type"}},
      {"tax-rates",
       "tax_rates.create",
       {"name", "rate_percent", "sales_account", "purchase_account", "is_active"},
       {"name", "rate_percent"}},
      {"opening-balances", "posting.post", {"account_code", "debit", "credit"}, {"account_code"}},
  };
  return s;
}

const ImportKind* importKindOf(std::string_view kind) {
  for (const auto& s : importKinds())
    if (s.kind == kind) return &s;
  return nullptr;
}

constexpr size_t kPreviewRows = 10;
constexpr size_t kMaxProblems = 1000;

struct Problem {
  int64_t row;
  std::string field;
  std::string message;
};

// "Income account (code)" -> "income_account".
std::string canonicalHeader(const std::string& h) {
  std::string s = trimSpace(h);
  if (auto paren = s.find('('); paren != std::string::npos) s = trimSpace(s.substr(0, paren));
  s = toLowerAscii(s);
  for (char& ch : s)
    if (ch == ' ' || ch == '-') ch = '_';
  return s;
}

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

std::optional<bool> parseFlag(const std::string& v) {
  std::string s = toLowerAscii(v);
  if (s.empty() || s == "true" || s == "yes" || s == "y" || s == "1" || s == "active") return true;
  if (s == "false" || s == "no" || s == "n" || s == "0" || s == "inactive") return false;
  return std::nullopt;
}

// An amount in the major unit of `currency` as typed ("50000", "19.99", "1,234.50") in minor
// units. Blank reads as 0.
std::optional<int64_t> parseAmount(const std::string& text, const std::string& currency,
                                   std::string& why) {
  int places = money::minorDigits(currency);
  std::string example = places == 0 ? "50000" : "19.99";
  std::string s = text;
  if (s.empty()) return 0;
  if (s[0] == '-') {
    why = "Amounts cannot be negative.";
    return std::nullopt;
  }
  std::string whole, fraction;
  auto dot = s.find('.');
  whole = s.substr(0, dot);
  if (dot != std::string::npos) fraction = s.substr(dot + 1);
  // Thousands separators are accepted only where they group by three.
  if (whole.find(',') != std::string::npos) {
    std::string plain;
    size_t group = 0;
    bool ok = whole.front() != ',' && whole.back() != ',';
    for (size_t i = whole.size(); ok && i-- > 0;) {
      if (whole[i] == ',') {
        ok = group == 3;
        group = 0;
      } else {
        ++group;
        plain.insert(plain.begin(), whole[i]);
      }
    }
    if (!ok) {
      why = "Write an amount such as " + example + ".";
      return std::nullopt;
    }
    whole = plain;
  }
  auto allDigits = [](const std::string& v) {
    return v.find_first_not_of("0123456789") == std::string::npos;
  };
  if ((whole.empty() && fraction.empty()) || !allDigits(whole) || !allDigits(fraction) ||
      (dot != std::string::npos && fraction.empty())) {
    why = "Write an amount such as " + example + ".";
    return std::nullopt;
  }
  while (static_cast<int>(fraction.size()) > places && fraction.back() == '0') fraction.pop_back();
  if (static_cast<int>(fraction.size()) > places) {
    why = places == 0
              ? currency + " amounts have no decimal places."
              : "Use at most " + std::to_string(places) + " decimal places for " + currency + ".";
    return std::nullopt;
  }
  while (static_cast<int>(fraction.size()) < places) fraction.push_back('0');
  std::string digits = whole + fraction;
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.size() > 16) {
    why = "This amount is too large.";
    return std::nullopt;
  }
  int64_t v = digits.empty() ? 0 : std::stoll(digits);
  if (v > money::kMaxAmount) {
    why = "This amount is too large.";
    return std::nullopt;
  }
  return v;
}

// "18", "7.5" or "7.5%" as basis points (0 to 10000, at most two decimals).
std::optional<int64_t> parsePercent(std::string s) {
  if (!s.empty() && s.back() == '%') s = trimSpace(s.substr(0, s.size() - 1));
  std::string why;
  auto v = parseAmount(s, "USD", why);  // two decimal places, as percentages are written
  if (!v || s.empty() || *v > 10000) return std::nullopt;
  return v;
}

struct Account {
  std::string id;
  std::string type;
};

struct Books {
  std::string currency;
  std::map<std::string, Account> accountsByCode;
  std::map<std::string, std::string> taxRatesByName;  // lower-case name -> id
};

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

std::string str(const Json& j, const char* key) {
  const Json* m = member(j, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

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
                  Plan& plan) {
  std::set<std::pair<std::string, std::string>> existing;
  for (const auto& r : store::all(c, "contacts")) {
    existing.insert({toLowerAscii(trimSpace(str(r, "name"))), str(r, "kind")});
  }
  std::map<std::pair<std::string, std::string>, int64_t> seen;
  for (const auto& l : lines) {
    RowCheck rc{l.row, plan.problems};
    std::string kind = toLowerAscii(sh(l, "kind"));
    std::string name = sh(l, "name");
    std::string email = sh(l, "email");
    std::string currency = toUpperAscii(sh(l, "default_currency"));
    std::string terms = sh(l, "payment_terms_days");
    if (kind != "customer" && kind != "supplier" && kind != "both") {
      rc.add("kind", "Write customer, supplier or both.");
    }
    if (name.empty()) rc.add("name", "Enter a name.");
    rc.length("name", name, 200);
    if (!email.empty() && !looksLikeEmail(email)) rc.add("email", "Enter a valid email address.");
    rc.length("email", email, 320);
    rc.length("phone", sh(l, "phone"), 50);
    rc.length("address", sh(l, "address"), 500);
    rc.length("tax_id", sh(l, "tax_id"), 50);
    if (!currency.empty() && !money::isCurrency(currency)) {
      rc.add("default_currency",
             "Write a three-letter currency code such as " + books.currency + ".");
    }
    Json termsValue = nullptr;
    if (!terms.empty()) {
      bool digits = terms.size() <= 4 && terms.find_first_not_of("0123456789") == std::string::npos;
      if (!digits || std::stoi(terms) > 3650) {
        rc.add("payment_terms_days", "Write a whole number of days from 0 to 3650.");
      } else {
        termsValue = std::stoi(terms);
      }
    }
    auto active = parseFlag(sh(l, "is_active"));
    if (!active) rc.add("is_active", "Write true or false.");
    if (rc.bad) continue;
    auto key = std::make_pair(toLowerAscii(name), kind);
    if (existing.count(key)) {
      ++plan.skipped;
      continue;
    }
    if (auto it = seen.find(key); it != seen.end()) {
      rc.add("name", "The same name and type are also on row " + std::to_string(it->second) + ".");
      continue;
    }
    seen[key] = l.row;
    plan.records.push_back({"contacts",
                            {{"id", ids::New()},
                             {"kind", kind},
                             {"name", name},
                             {"email", email},
                             {"phone", sh(l, "phone")},
                             {"address", sh(l, "address")},
                             {"tax_id", sh(l, "tax_id")},
                             {"default_currency", currency.empty() ? books.currency : currency},
                             {"payment_terms_days", termsValue},
                             {"is_active", *active}}});
    ++plan.valid;
  }
}

void planItems(sql::Conn& c, const Books& books, const Sheet& sh, const std::vector<Line>& lines,
               Plan& plan) {
  std::set<std::string> skus, names;
  for (const auto& r : store::all(c, "items")) {
    if (!str(r, "sku").empty()) skus.insert(str(r, "sku"));
    names.insert(toLowerAscii(trimSpace(str(r, "name"))));
  }
  std::map<std::string, int64_t> seen;
  for (const auto& l : lines) {
    RowCheck rc{l.row, plan.problems};
    std::string sku = sh(l, "sku");
    std::string name = sh(l, "name");
    std::string type = toLowerAscii(sh(l, "type"));
    if (type.empty()) type = "product";
    rc.length("sku", sku, 60);
    if (name.empty()) rc.add("name", "Enter a name.");
    rc.length("name", name, 200);
    if (type != "service" && type != "product") rc.add("type", "Write service or product.");
    std::string why;
    auto price = parseAmount(sh(l, "unit_price"), books.currency, why);
    if (!price) rc.add("unit_price", why);
    auto cost = parseAmount(sh(l, "unit_cost"), books.currency, why);
    if (!cost) rc.add("unit_cost", why);
    auto accountRef = [&](const char* col) -> std::string {
      std::string code = sh(l, col);
      if (code.empty()) return "";
      auto it = books.accountsByCode.find(code);
      if (it == books.accountsByCode.end()) {
        rc.add(col, "No account has the code " + code + ".");
        return "";
      }
      return it->second.id;
    };
    std::string income = accountRef("income_account");
    std::string expense = accountRef("expense_account");
    std::string taxRate;
    if (std::string t = sh(l, "default_tax_rate"); !t.empty()) {
      auto it = books.taxRatesByName.find(toLowerAscii(t));
      if (it == books.taxRatesByName.end()) {
        rc.add("default_tax_rate", "No tax rate is called " + t + ".");
      } else {
        taxRate = it->second;
      }
    }
    auto active = parseFlag(sh(l, "is_active"));
    if (!active) rc.add("is_active", "Write true or false.");
    if (rc.bad) continue;
    // Items are the same when their SKUs are; items without a SKU when their names are.
    std::string key = sku.empty() ? "name:" + toLowerAscii(name) : "sku:" + sku;
    if (sku.empty() ? names.count(toLowerAscii(name)) > 0 : skus.count(sku) > 0) {
      ++plan.skipped;
      continue;
    }
    if (auto it = seen.find(key); it != seen.end()) {
      rc.add(sku.empty() ? "name" : "sku",
             std::string(sku.empty() ? "The same name is" : "The same SKU is") + " also on row " +
                 std::to_string(it->second) + ".");
      continue;
    }
    seen[key] = l.row;
    plan.records.push_back({"items",
                            {{"id", ids::New()},
                             {"sku", sku},
                             {"name", name},
                             {"type", type},
                             {"unit_price", money::make(*price, books.currency)},
                             {"unit_cost", money::make(*cost, books.currency)},
                             {"income_account_id", income},
                             {"expense_account_id", expense},
                             {"default_tax_rate_id", taxRate},
                             {"is_active", *active}}});
    ++plan.valid;
  }
}

void planAccounts(const Books& books, const Sheet& sh, const std::vector<Line>& lines, Plan& plan) {
  struct FileAccount {
    int64_t row;
    std::string id;
    std::string type;
    bool ok;
  };
  std::map<std::string, FileAccount> inFile;  // code -> first row with it
  for (const auto& l : lines) {
    RowCheck rc{l.row, plan.problems};
    std::string code = sh(l, "code");
    std::string name = sh(l, "name");
    std::string type = toLowerAscii(sh(l, "type"));
    std::string subtype = sh(l, "subtype");
    std::string parent = sh(l, "parent");
    if (code.empty()) rc.add("code", "Enter a code.");
    rc.length("code", code, 20);
    if (name.empty()) rc.add("name", "Enter a name.");
    rc.length("name", name, 200);
    if (!books::isAccountType(type)) {
      rc.add("type", "Write asset, liability, equity, income or expense.");
    }
    rc.length("subtype", subtype, 60);
    auto active = parseFlag(sh(l, "is_active"));
    if (!active) rc.add("is_active", "Write true or false.");
    std::string parentId, parentType;
    if (!parent.empty()) {
      if (auto b = books.accountsByCode.find(parent); b != books.accountsByCode.end()) {
        parentId = b->second.id;
        parentType = b->second.type;
      } else if (auto f = inFile.find(parent); f != inFile.end() && f->second.row < l.row) {
        if (!f->second.ok) {
          rc.add("parent", "The parent account " + parent + " on row " +
                               std::to_string(f->second.row) + " has problems.");
        }
        parentId = f->second.id;
        parentType = f->second.type;
      } else {
        rc.add("parent", "The parent account " + parent +
                             " must already exist or appear earlier in the file.");
      }
      if (parent == code) rc.add("parent", "An account cannot be its own parent.");
      if (!parentType.empty() && books::isAccountType(type) && parentType != type) {
        rc.add("parent", "The parent account " + parent + " is a " + parentType +
                             " account; a sub-account has the type of its parent.");
      }
    }
    bool existing = !code.empty() && books.accountsByCode.count(code) > 0;
    auto seen = inFile.find(code);
    if (!rc.bad && !existing && seen != inFile.end()) {
      rc.add("code", "The same code is also on row " + std::to_string(seen->second.row) + ".");
    }
    if (seen == inFile.end() && !code.empty()) {
      inFile[code] = {l.row, existing ? books.accountsByCode.at(code).id : ids::New(), type,
                      !rc.bad};
    }
    if (rc.bad) continue;
    if (existing) {
      ++plan.skipped;
      continue;
    }
    plan.records.push_back({"accounts",
                            {{"id", inFile[code].id},
                             {"code", code},
                             {"name", name},
                             {"type", type},
                             {"subtype", subtype},
                             {"is_system", false},
                             {"is_active", *active},
                             {"parent_id", parentId}}});
    ++plan.valid;
  }
}

void planTaxRates(sql::Conn& c, const Books& books, const Sheet& sh, const std::vector<Line>& lines,
                  Plan& plan) {
  // Without accounts named, a rate collects into Tax Payable and reclaims through Tax
  // Recoverable.
  auto defaultAccount = [&](const char* subtype) {
    std::string id;
    check(
        c.query("SELECT id FROM records WHERE model = 'accounts' AND deleted = 0 AND "
                "json_extract(data, '$.subtype') = ? ORDER BY created_at LIMIT 1",
                {subtype}, [&](const sql::Row& r) { id = r.text(0); }));
    return id;
  };
  std::string payable = defaultAccount("tax_payable");
  std::string recoverable = defaultAccount("tax_recoverable");
  std::map<std::string, int64_t> seen;
  for (const auto& l : lines) {
    RowCheck rc{l.row, plan.problems};
    std::string name = sh(l, "name");
    if (name.empty()) rc.add("name", "Enter a name.");
    rc.length("name", name, 100);
    auto bps = parsePercent(sh(l, "rate_percent"));
    if (!bps) rc.add("rate_percent", "Write a percentage from 0 to 100, such as 18 or 7.5.");
    auto accountRef = [&](const char* col, const std::string& fallback) -> std::string {
      std::string code = sh(l, col);
      if (code.empty()) return fallback;
      auto it = books.accountsByCode.find(code);
      if (it == books.accountsByCode.end()) {
        rc.add(col, "No account has the code " + code + ".");
        return "";
      }
      return it->second.id;
    };
    std::string sales = accountRef("sales_account", payable);
    std::string purchase = accountRef("purchase_account", recoverable);
    auto active = parseFlag(sh(l, "is_active"));
    if (!active) rc.add("is_active", "Write true or false.");
    if (rc.bad) continue;
    std::string key = toLowerAscii(name);
    if (books.taxRatesByName.count(key)) {
      ++plan.skipped;
      continue;
    }
    if (auto it = seen.find(key); it != seen.end()) {
      rc.add("name", "The same name is also on row " + std::to_string(it->second) + ".");
      continue;
    }
    seen[key] = l.row;
    plan.records.push_back({"tax_rates",
                            {{"id", ids::New()},
                             {"name", name},
                             {"rate_bps", *bps},
                             {"sales_account_id", sales},
                             {"purchase_account_id", purchase},
                             {"is_active", *active}}});
    ++plan.valid;
  }
}

// The opening-balance entry already in the books, if any.
std::optional<Json> existingOpening(sql::Conn& c) {
  std::optional<Json> found;
  check(
      c.query("SELECT data FROM records WHERE model = 'journal_entries' AND deleted = 0 AND "
              "json_extract(data, '$.source_type') = 'opening_balance' ORDER BY created_at LIMIT 1",
              {}, [&](const sql::Row& r) { found = parseJson(r.view(0)); }));
  return found;
}

void planOpening(sql::Conn& c, const Books& books, const Sheet& sh, const std::vector<Line>& lines,
                 const std::string& date, Plan& plan) {
  int64_t debits = 0, credits = 0;
  for (const auto& l : lines) {
    RowCheck rc{l.row, plan.problems};
    std::string code = sh(l, "account_code");
    std::string accountId;
    if (code.empty()) {
      rc.add("account_code", "Enter the code of an account.");
    } else if (auto it = books.accountsByCode.find(code); it == books.accountsByCode.end()) {
      rc.add("account_code", "No account has the code " + code + ".");
    } else {
      accountId = it->second.id;
    }
    std::string why;
    auto debit = parseAmount(sh(l, "debit"), books.currency, why);
    if (!debit) rc.add("debit", why);
    auto credit = parseAmount(sh(l, "credit"), books.currency, why);
    if (!credit) rc.add("credit", why);
    if (debit && credit) {
      if (*debit == 0 && *credit == 0) {
        rc.add(sh.has("debit") ? "debit" : "credit", "Enter a debit or a credit.");
      } else if (*debit != 0 && *credit != 0) {
        rc.add("credit", "Enter either a debit or a credit, not both.");
      }
    }
    if (rc.bad) continue;
    debits += *debit;
    credits += *credit;
    plan.postings.push_back({accountId, *debit - *credit});
    ++plan.valid;
  }
  try {
    books::checkPeriodOpen(c, date);
  } catch (const books::DomainError& e) {
    plan.problems.push_back({0, "date", e.message});
  }
  if (auto prior = existingOpening(c)) {
    plan.problems.push_back({0, "",
                             "Opening balances were already imported (journal entry dated " +
                                 str(*prior, "entry_date") +
                                 "). They are posted only once; change that entry instead."});
  }
  if (debits != credits) {
    int64_t diff = debits > credits ? debits - credits : credits - debits;
    plan.problems.push_back({0, "",
                             "Debits (" + money::format(debits, books.currency) +
                                 ") and credits (" + money::format(credits, books.currency) +
                                 ") differ by " + money::format(diff, books.currency) +
                                 ". Opening balances must balance."});
  }
}

void writeOpening(sql::Conn& c, const Books& books, const std::string& date, const Plan& plan) {
  std::string entryId = ids::New();
  // Not locked: balances entered wrongly are corrected in the journal like any entry keyed by
  // hand (the period lock still applies).
  Json entry = {{"id", entryId},
                {"reference", "Opening balances"},
                {"entry_date", date},
                {"memo", "Opening balances imported from a file"},
                {"source_type", "opening_balance"},
                {"source_id", ""},
                {"reverses_id", ""},
                {"currency", books.currency}};
  store::put(c, "journal_entries", entry);
  int position = 0;
  for (const auto& [accountId, amount] : plan.postings) {
    Json line = {{"id", ids::New()},
                 {"journal_entry_id", entryId},
                 {"account_id", accountId},
                 {"contact_id", ""},
                 {"debit", money::make(amount > 0 ? amount : 0, books.currency)},
                 {"credit", money::make(amount < 0 ? -amount : 0, books.currency)},
                 {"memo", ""},
                 {"position", position++}};
    store::put(c, "journal_lines", line);
  }
}

Json problemJson(const Problem& p) {
  return {{"row", p.row}, {"field", p.field}, {"message", p.message}};
}

}  // namespace

bool knownKind(std::string_view kind) {
  return importKindOf(kind) != nullptr;
}

std::string permissionFor(std::string_view kind) {
  const ImportKind* s = importKindOf(kind);
  return s ? s->permission : "";
}

std::string templateCsv(std::string_view kind) {
  const ImportKind* s = importKindOf(kind);
  if (!s) return "";
  // A byte-order mark so that spreadsheet programs open the file as UTF-8.
  std::string out = "\xEF\xBB\xBF";
  for (size_t i = 0; i < s->columns.size(); ++i) out += (i ? "," : "") + s->columns[i];
  return out + "\r\n";
}

Json run(sql::Conn& c, const Request& req) {
  const ImportKind* kind = importKindOf(req.kind);
  if (!kind) throw std::invalid_argument("unknown import kind " + req.kind);
  Plan plan;
  Json preview = Json::array();
  int64_t total = 0;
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
    if (sheet.has(name)) return fileProblem("The column \"" + name + "\" appears twice.");
    sheet.index[name] = i;
  }
  preview.push_back(header);
  for (const auto& col : kind->required) {
    if (!sheet.has(col)) {
      plan.problems.push_back({0, col, "The column \"" + col + "\" is missing."});
    }
  }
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
    lines.push_back({static_cast<int64_t>(r + 1), cells});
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
  if (!plan.problems.empty()) return result(false);
  if (lines.empty()) return fileProblem("The file has no rows below its header.");
  if (lines.size() > kMaxRows) {
    return fileProblem("The file has " + std::to_string(lines.size()) +
                       " rows. Import at most 5,000 rows at a time; split the file.");
  }
  for (const auto& l : lines) {
    if (l.cells.size() > header.size()) {
      plan.problems.push_back({l.row, "", "This row has more values than the header has columns."});
    }
  }
  std::set<int64_t> tooWide;
  for (const auto& p : plan.problems) tooWide.insert(p.row);
  std::vector<Line> usable;
  for (const auto& l : lines)
    if (!tooWide.count(l.row)) usable.push_back(l);

  Books books = loadBooks(c);
  if (req.kind == "contacts") planContacts(c, books, sheet, usable, plan);
  if (req.kind == "items") planItems(c, books, sheet, usable, plan);
  if (req.kind == "accounts") planAccounts(books, sheet, usable, plan);
  if (req.kind == "tax-rates") planTaxRates(c, books, sheet, usable, plan);
  if (req.kind == "opening-balances") planOpening(c, books, sheet, usable, req.date, plan);
  std::stable_sort(plan.problems.begin(), plan.problems.end(),
                   [](const Problem& a, const Problem& b) { return a.row < b.row; });

  bool fileLevel = std::any_of(plan.problems.begin(), plan.problems.end(),
                               [](const Problem& p) { return p.row == 0; });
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
      if (!outcome.value("ok", false)) {
        // Checked above; a refusal here means the books changed underneath: nothing is kept.
        throw ApiError(409, "IMPORT_CONFLICT",
                       "The books changed while importing: " + outcome.value("message", "") +
                           ". Check the file again.");
      }
    }
  }
  if (!plan.problems.empty()) {
    std::set<int64_t> rows;
    for (const auto& p : plan.problems) rows.insert(p.row);
    plan.warnings.push_back(
        std::to_string(rows.size()) +
        (rows.size() == 1 ? " row with problems was" : " rows with problems were") + " left out.");
  }
  return result(true);
}

}  // namespace corb::server::importer
