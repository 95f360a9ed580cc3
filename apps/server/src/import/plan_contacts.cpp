// Contacts from a file: checked per row, matched by name and type.
#include <map>
#include <set>

#include "books/money.h"
#include "corb/ids.h"
#include "db/store.h"
#include "http/api.h"
#include "import/plan.h"
#include "values.h"

namespace corb::server::importer {

// Checks contact rows and plans a record for each one that is neither in the books nor earlier in
// the file. Both comparisons use the same key, the lower-case name with the kind, so one name can
// stand once as customer and once as supplier. The stored contacts are read once, before the loop.
// A row first has its cells checked, is then compared with the books and last with the file.
void planContacts(sql::Conn& c, const Books& books, const Sheet& sh, const std::vector<Line>& lines,
                  Plan& plan) {
  std::set<std::pair<std::string, std::string>> existing;
  for (const auto& r : store::all(c, "contacts")) {
    existing.insert({toLowerAscii(trimSpace(text(r, "name"))), text(r, "kind")});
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
    // Blank terms stay null in the record, which keeps them apart from a typed 0.
    Json termsValue = nullptr;
    if (!terms.empty()) {
      // The limit of four digits keeps std::stoi within range, and the digit test keeps it from
      // throwing on other text. So 9999 reaches the range test and is refused there, while 0030 is
      // read as 30.
      bool digits = terms.size() <= 4 && terms.find_first_not_of("0123456789") == std::string::npos;
      if (!digits || std::stoi(terms) > 3650) {
        rc.add("payment_terms_days", "Write a whole number of days from 0 to 3650.");
      } else {
        termsValue = std::stoi(terms);
      }
    }
    auto active = parseFlag(sh(l, "is_active"));
    if (!active) rc.add("is_active", "Write true or false.");
    // Past this point the flag has a value and the name is not empty, which the key and the record
    // rely on.
    if (rc.bad) continue;
    auto key = std::make_pair(toLowerAscii(name), kind);
    // Tested before the duplicates in the file, so a contact already in the books counts as
    // skipped however often the file repeats it.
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

}  // namespace corb::server::importer
