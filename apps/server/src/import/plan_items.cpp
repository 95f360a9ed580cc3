// Items from a file: checked per row, matched by SKU (by name when there is none).
#include <map>
#include <set>

#include "books/money.h"
#include "corb/ids.h"
#include "db/store.h"
#include "import/plan.h"
#include "values.h"

namespace corb::server::importer {

// Checks item rows, resolves the account codes and tax rate names in them to ids, and plans a
// record for each new item. A row with a SKU is compared by SKU alone, a row without one by
// lower-case name. Rows with problems are reported and dropped before any comparison, so the
// skipped count covers good rows only.
void planItems(sql::Conn& c, const Books& books, const Sheet& sh, const std::vector<Line>& lines,
               Plan& plan) {
  std::set<std::string> skus, names;
  for (const auto& r : store::all(c, "items")) {
    if (!text(r, "sku").empty()) skus.insert(text(r, "sku"));
    // Names are collected from items with a SKU too, so a row without a SKU is skipped when any
    // stored item has its name.
    names.insert(toLowerAscii(trimSpace(text(r, "name"))));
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
    // A blank price or cost reads as 0 and is accepted. The text in why is used right after each
    // call, so both calls can share it.
    auto price = parseAmount(sh(l, "unit_price"), books.currency, why);
    if (!price) rc.add("unit_price", why);
    auto cost = parseAmount(sh(l, "unit_cost"), books.currency, why);
    if (!cost) rc.add("unit_cost", why);
    // An empty result means either a blank cell or an unknown code. Only the unknown code marks
    // the row as bad, so an empty id that reaches a record means that no account was named.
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
    // A row with a new SKU is added even when its name is already taken, as names count only for
    // rows without a SKU. SKUs are compared exactly, so ab1 and AB1 are two items.
    if (sku.empty() ? names.count(toLowerAscii(name)) > 0 : skus.count(sku) > 0) {
      ++plan.skipped;
      continue;
    }
    // The prefixes in the key keep a SKU of bolt apart from an item without a SKU that is named
    // bolt.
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

}  // namespace corb::server::importer
