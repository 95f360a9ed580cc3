// The general ledger of one account: its opening balance and every line in a date range with
// the running balance.
#include <map>

#include "books/balances.h"
#include "books/chart.h"
#include "books/dates.h"
#include "books/errors.h"
#include "books/reporting.h"
#include "db/check.h"

namespace corb::server::books::reporting {
namespace {

// A contact's name by id (deleted contacts keep theirs), looked up once per contact.
class ContactNames {
 public:
  explicit ContactNames(sql::Conn& c) : c_(c) {}
  // An id with no record gets an empty name, and that is cached too, so it is queried once. The
  // returned reference stays valid while later names are added, because a std::map does not move
  // its elements.
  const std::string& operator[](const std::string& id) {
    auto it = names_.find(id);
    if (it != names_.end()) return it->second;
    std::string name;
    check(
        c_.query("SELECT json_extract(data, '$.name') FROM records WHERE model = 'contacts' "
                 "AND id = ?",
                 {id}, [&](const sql::Row& r) { name = r.text(0); }));
    return names_.emplace(id, std::move(name)).first->second;
  }

 private:
  sql::Conn& c_;
  std::map<std::string, std::string> names_;
};

}  // namespace

Json generalLedger(sql::Conn& c, const ReportParams& p) {
  std::string cur = currencyOf(c, p);
  auto [from, to] = dateRange(c, p);
  if (p.accountId.empty()) {
    FieldErrors errs;
    errs.add("account_id", "Choose an account.");
    errs.throwIfAny();
  }
  auto accounts = loadAccounts(c);
  auto it = accounts.find(p.accountId);
  // The iterator is read on the next line, so notFound must leave by throwing.
  if (it == accounts.end()) notFound("Account not found.");
  std::string normal = normalSide(it->second.type);
  // Movements are kept as debit minus credit, and the sign turns them so that growth on the
  // account's normal side is positive. A credit of 500 on a credit-normal account gives -1 * (0 -
  // 500) = 500.
  int sign = normal == "debit" ? 1 : -1;
  ContactNames names(c);
  auto before = netBefore(c, cur, from, p.accountId);
  // An account with no movement before the range is missing from the map and opens at zero.
  int64_t opening = before.count(p.accountId) ? sign * before[p.accountId] : 0;
  int64_t balance = opening, td = 0, tc = 0;
  Json lines = Json::array();
  for (const auto& l : accountLines(c, p.accountId, cur, from, to)) {
    // Each line shows the balance after itself, so the figures depend on the order accountLines
    // delivers. At the end, closing equals opening + sign * (total debit - total credit).
    balance += sign * (l.debit - l.credit);
    td += l.debit;
    tc += l.credit;
    lines.push_back({{"entry_id", l.entryId},
                     {"date", l.date},
                     {"reference", l.reference},
                     {"contact", names[l.contactId]},
                     {"memo", l.memo},
                     {"debit", l.debit},
                     {"credit", l.credit},
                     {"balance", balance}});
  }
  return {{"currency", cur},    {"from", from},       {"to", to},
          {"opening", opening}, {"lines", lines},     {"total_debit", td},
          {"total_credit", tc}, {"closing", balance}, {"normal", normal}};
}

}  // namespace corb::server::books::reporting
