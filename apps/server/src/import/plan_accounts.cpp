// Accounts from a file: checked per row, matched by code; a parent must exist or come earlier.
#include <map>
#include <set>

#include "books/chart.h"
#include "corb/ids.h"
#include "import/plan.h"

namespace corb::server::importer {

// Checks account rows in file order and plans a record for each good row whose code is new. A
// row's parent is looked up in the books first, then among the earlier rows kept in inFile. New
// accounts get their id during planning, so that a child can refer to a parent that is not written
// yet. The records keep the file's order, which puts parents before their children.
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
        // A child of a faulty row is refused as well, because its parent would not be written. The
        // child is then marked as not ok itself, so the refusal passes down to its own children.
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
      // A code already in the books passes the lookup above as its own parent, so it takes this
      // test to catch it.
      if (parent == code) rc.add("parent", "An account cannot be its own parent.");
      // Compared only when both types are usable, so a mistyped type is not reported a second time
      // as a mismatch.
      if (!parentType.empty() && books::isAccountType(type) && parentType != type) {
        rc.add("parent", "The parent account " + parent + " is a " + parentType +
                             " account; a sub-account has the type of its parent.");
      }
    }
    bool existing = !code.empty() && books.accountsByCode.count(code) > 0;
    auto seen = inFile.find(code);
    // Repeats of a code already in the books are skipped further down, not reported as duplicates.
    if (!rc.bad && !existing && seen != inFile.end()) {
      rc.add("code", "The same code is also on row " + std::to_string(seen->second.row) + ".");
    }
    if (seen == inFile.end() && !code.empty()) {
      // Bad rows are entered too, so that later rows can name them as a faulty parent or as the
      // first use of the code.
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

}  // namespace corb::server::importer
