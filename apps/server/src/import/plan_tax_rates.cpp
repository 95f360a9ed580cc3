// Tax rates from a file: checked per row, matched by name.
#include <map>
#include <set>

#include "corb/ids.h"
#include "db/check.h"
#include "db/store.h"
#include "import/plan.h"
#include "values.h"

namespace corb::server::importer {

// Checks tax rate rows and plans a record for each name that is new, ignoring case. The two
// default accounts are looked up by subtype once, before the loop, and stand in where a row leaves
// its account cell blank. Percentages are stored as basis points, so 7.5 becomes 750.
void planTaxRates(sql::Conn& c, const Books& books, const Sheet& sh, const std::vector<Line>& lines,
                  Plan& plan) {
  // Without accounts named, a rate collects into Tax Payable and reclaims through Tax
  // Recoverable.
  auto defaultAccount = [&](const char* subtype) {
    // Stays empty when no account has the subtype; rates without a named account are then planned
    // with an empty account id.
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
    // The fallback is for blank cells only. An unknown code is a problem, not a reason to use the
    // default, and the empty id returned for it goes no further because the row is dropped.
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
    // The names in the books are stored in lower case, so the lookup must use the lowered key and
    // not the name as typed.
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

}  // namespace corb::server::importer
