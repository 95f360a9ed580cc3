#include "books/balances.h"

#include "db/check.h"

namespace corb::server::books {
namespace {

// Totals add modulo 2^64, as sums taken line by line always have.
int64_t plus(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t minus(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// Whole months before the day's month come from the month totals, the rest of its month from
// the day totals; `dayTest` is "<=" or "<". A day's month is its first seven characters, so every
// day of an earlier month sorts before the asked day and every day of a later month after it.
std::map<std::string, int64_t> netUpTo(sql::Conn& c, const std::string& currency,
                                       const std::string& day, const std::string& accountId,
                                       const char* dayTest) {
  std::map<std::string, int64_t> net;
  auto add = [&](const sql::Row& r) {
    auto& n = net[r.text(0)];
    n = plus(n, r.i64(1));
  };
  std::string months =
      "SELECT account_id, net FROM journal_months WHERE currency = ? AND month < substr(?, 1, 7)";
  std::string days = std::string(
                         "SELECT account_id, net FROM journal_days WHERE currency = ? AND "
                         "month = substr(?, 1, 7) AND day ") +
                     dayTest + " ?";
  if (accountId.empty()) {
    check(c.query(months, {currency, day}, add));
    check(c.query(days, {currency, day, day}, add));
  } else {
    check(c.query(months + " AND account_id = ?", {currency, day, accountId}, add));
    check(c.query(days + " AND account_id = ?", {currency, day, day, accountId}, add));
  }
  return net;
}

}  // namespace

std::map<std::string, int64_t> netThrough(sql::Conn& c, const std::string& currency,
                                          const std::string& day, const std::string& accountId) {
  return netUpTo(c, currency, day, accountId, "<=");
}

std::map<std::string, int64_t> netBefore(sql::Conn& c, const std::string& currency,
                                         const std::string& day, const std::string& accountId) {
  return netUpTo(c, currency, day, accountId, "<");
}

std::map<std::string, int64_t> netBetween(sql::Conn& c, const std::string& currency,
                                          const std::string& from, const std::string& to) {
  auto net = netThrough(c, currency, to);
  for (const auto& [account, before] : netBefore(c, currency, from)) {
    auto& n = net[account];
    n = minus(n, before);
  }
  return net;
}

std::vector<LedgerLine> accountLines(sql::Conn& c, const std::string& accountId,
                                     const std::string& currency, const std::string& from,
                                     const std::string& to) {
  std::vector<LedgerLine> out;
  check(
      c.query("SELECT entry_id, entry_date, reference, memo, contact_id, debit, credit "
              "FROM journal_index WHERE account_id = ? AND currency = ? AND day >= ? AND day <= ? "
              "ORDER BY entry_date, entry_created_at, entry_id, position",
              {accountId, currency, from, to}, [&](const sql::Row& r) {
                LedgerLine l;
                l.entryId = r.text(0);
                l.date = r.text(1).substr(0, 10);
                l.reference = r.text(2);
                l.memo = r.text(3);
                l.contactId = r.text(4);
                l.debit = r.i64(5);
                l.credit = r.i64(6);
                out.push_back(std::move(l));
              }));
  return out;
}

}  // namespace corb::server::books
