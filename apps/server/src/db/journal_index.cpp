#include "db/journal_index.h"

#include <map>
#include <tuple>
#include <vector>

#include "db/check.h"

namespace corb::server::journal_index {
namespace {

// Totals add modulo 2^64, as the sums over the lines themselves always have, so that a total
// taken from the index equals one taken line by line whatever the amounts.
int64_t plus(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t minus(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// (currency, month, account, day) -> (net, lines)
using DayKey = std::tuple<std::string, std::string, std::string, std::string>;
using Deltas = std::map<DayKey, std::pair<int64_t, int64_t>>;

struct Line {
  std::string id, accountId, currency;
  int64_t debit = 0, credit = 0;
};

struct Entry {
  std::string id, day, month;
  bool locked = false;
  std::vector<Line> lines;
};

// Reads the journal columns of a line the way every report always has: a missing amount is 0,
// and the currency is the debit's, or the credit's when the debit names none.
Line lineOf(const sql::Row& r, int first) {
  Line l;
  l.id = r.text(first);
  l.accountId = r.text(first + 1);
  l.debit = r.i64(first + 2);
  l.credit = r.i64(first + 4);
  std::string debitCurrency = r.text(first + 3);
  l.currency = !debitCurrency.empty() ? debitCurrency : r.text(first + 5);
  return l;
}

constexpr const char* kLineColumns =
    "l.id, json_extract(l.data, '$.account_id'), json_extract(l.data, '$.debit.amount'), "
    "json_extract(l.data, '$.debit.currency'), json_extract(l.data, '$.credit.amount'), "
    "json_extract(l.data, '$.credit.currency')";

// A hand-keyed entry counts only when its lines balance in every currency.
bool counts(const Entry& e) {
  if (e.locked) return true;
  std::map<std::string, int64_t> balance;
  for (const auto& l : e.lines) {
    balance[l.currency] = plus(balance[l.currency], minus(l.debit, l.credit));
  }
  for (const auto& [currency, net] : balance)
    if (net != 0) return false;
  return true;
}

void insertLine(sql::Conn& c, const Entry& e, const Line& l, Deltas& deltas) {
  check(
      c.exec("INSERT INTO journal_index(line_id, entry_id, account_id, currency, day, debit, "
             "credit) VALUES(?,?,?,?,?,?,?)",
             {l.id, e.id, l.accountId, l.currency, e.day, l.debit, l.credit}));
  auto& d = deltas[{l.currency, e.month, l.accountId, e.day}];
  d.first = plus(d.first, minus(l.debit, l.credit));
  d.second += 1;
}

void insertEntry(sql::Conn& c, const Entry& e, Deltas& deltas) {
  if (!counts(e)) return;
  for (const auto& l : e.lines) insertLine(c, e, l, deltas);
}

// Takes the indexed lines matching `where` (bound to `key`) out of the index and the totals.
void removeWhere(sql::Conn& c, const char* where, const std::string& key, Deltas& deltas) {
  check(c.query(std::string("SELECT currency, substr(day, 1, 7), account_id, day, debit, credit "
                            "FROM journal_index WHERE ") +
                    where,
                {key}, [&](const sql::Row& r) {
                  auto& d = deltas[{r.text(0), r.text(1), r.text(2), r.text(3)}];
                  d.first = minus(d.first, minus(r.i64(4), r.i64(5)));
                  d.second -= 1;
                }));
  check(c.exec(std::string("DELETE FROM journal_index WHERE ") + where, {key}));
}

using MonthKey = std::tuple<std::string, std::string, std::string>;

// Adds a change to the day's total row; a row left with no lines goes.
void addToDay(sql::Conn& c, const DayKey& key, std::pair<int64_t, int64_t> delta) {
  const auto& [currency, month, account, day] = key;
  int64_t net = 0, lines = 0;
  check(
      c.query("SELECT net, lines FROM journal_days WHERE currency = ? AND month = ? AND "
              "account_id = ? AND day = ?",
              {currency, month, account, day}, [&](const sql::Row& r) {
                net = r.i64(0);
                lines = r.i64(1);
              }));
  net = plus(net, delta.first);
  lines += delta.second;
  if (lines <= 0) {
    check(
        c.exec("DELETE FROM journal_days WHERE currency = ? AND month = ? AND account_id = ? "
               "AND day = ?",
               {currency, month, account, day}));
  } else {
    check(
        c.exec("INSERT OR REPLACE INTO journal_days(currency, month, account_id, day, net, "
               "lines) VALUES(?,?,?,?,?,?)",
               {currency, month, account, day, net, lines}));
  }
}

// The same for the month's total row.
void addToMonth(sql::Conn& c, const MonthKey& key, std::pair<int64_t, int64_t> delta) {
  const auto& [currency, month, account] = key;
  int64_t net = 0, lines = 0;
  check(
      c.query("SELECT net, lines FROM journal_months WHERE currency = ? AND month = ? AND "
              "account_id = ?",
              {currency, month, account}, [&](const sql::Row& r) {
                net = r.i64(0);
                lines = r.i64(1);
              }));
  net = plus(net, delta.first);
  lines += delta.second;
  if (lines <= 0) {
    check(c.exec("DELETE FROM journal_months WHERE currency = ? AND month = ? AND account_id = ?",
                 {currency, month, account}));
  } else {
    check(
        c.exec("INSERT OR REPLACE INTO journal_months(currency, month, account_id, net, lines) "
               "VALUES(?,?,?,?,?)",
               {currency, month, account, net, lines}));
  }
}

// The month totals of a set of day totals.
std::map<MonthKey, std::pair<int64_t, int64_t>> byMonth(const Deltas& days) {
  std::map<MonthKey, std::pair<int64_t, int64_t>> months;
  for (const auto& [key, d] : days) {
    const auto& [currency, month, account, day] = key;
    auto& m = months[{currency, month, account}];
    m.first = plus(m.first, d.first);
    m.second += d.second;
  }
  return months;
}

void applyDeltas(sql::Conn& c, const Deltas& deltas) {
  for (const auto& [key, d] : deltas) {
    if (d.first != 0 || d.second != 0) addToDay(c, key, d);
  }
  for (const auto& [key, d] : byMonth(deltas)) {
    if (d.first != 0 || d.second != 0) addToMonth(c, key, d);
  }
}

// The entry's date and lock, when it is live and dated.
bool readEntry(sql::Conn& c, const std::string& entryId, Entry& e) {
  bool found = false;
  check(
      c.query("SELECT substr(json_extract(data, '$.entry_date'), 1, 10), "
              "substr(json_extract(data, '$.entry_date'), 1, 7), locked FROM records "
              "WHERE model = 'journal_entries' AND id = ? AND deleted = 0",
              {entryId}, [&](const sql::Row& r) {
                if (r.isNull(0)) return;
                found = true;
                e.id = entryId;
                e.day = r.text(0);
                e.month = r.text(1);
                e.locked = r.i64(2) != 0;
              }));
  return found;
}

void refreshEntry(sql::Conn& c, const std::string& entryId) {
  Deltas deltas;
  removeWhere(c, "entry_id = ?", entryId, deltas);
  Entry e;
  if (readEntry(c, entryId, e)) {
    check(c.query(std::string("SELECT ") + kLineColumns +
                      " FROM records l WHERE l.model = 'journal_lines' AND l.parent_id = ? "
                      "AND l.deleted = 0",
                  {entryId}, [&](const sql::Row& r) { e.lines.push_back(lineOf(r, 0)); }));
    insertEntry(c, e, deltas);
  }
  applyDeltas(c, deltas);
}

}  // namespace

void entryChanged(sql::Conn& c, const std::string& entryId) {
  refreshEntry(c, entryId);
}

void lineChanged(sql::Conn& c, const std::string& lineId, const std::string& previousEntryId) {
  std::string entryId;
  bool live = false;
  check(c.query("SELECT parent_id, deleted FROM records WHERE model = 'journal_lines' AND id = ?",
                {lineId}, [&](const sql::Row& r) {
                  entryId = r.text(0);
                  live = r.i64(1) == 0;
                }));
  if (!previousEntryId.empty() && previousEntryId != entryId) refreshEntry(c, previousEntryId);
  if (entryId.empty()) return;
  Entry e;
  if (!readEntry(c, entryId, e) || !e.locked) {
    // A hand-keyed entry may start or stop balancing with this line: derive it whole.
    refreshEntry(c, entryId);
    return;
  }
  // A server-written entry always counts, so only this line changes.
  Deltas deltas;
  removeWhere(c, "line_id = ?", lineId, deltas);
  if (live) {
    check(c.query(std::string("SELECT ") + kLineColumns +
                      " FROM records l WHERE l.model = 'journal_lines' AND l.id = ?",
                  {lineId}, [&](const sql::Row& r) { insertLine(c, e, lineOf(r, 0), deltas); }));
  }
  applyDeltas(c, deltas);
}

void rebuild(sql::Conn& c) {
  check(c.exec("DELETE FROM journal_index"));
  check(c.exec("DELETE FROM journal_days"));
  check(c.exec("DELETE FROM journal_months"));
  Deltas deltas;
  Entry current;
  // Entries in id order with their live lines; each entry is settled when the next one starts.
  check(c.query(
      std::string("SELECT e.id, substr(json_extract(e.data, '$.entry_date'), 1, 10), "
                  "substr(json_extract(e.data, '$.entry_date'), 1, 7), e.locked, ") +
          kLineColumns +
          " FROM records e JOIN records l ON l.model = 'journal_lines' AND l.parent_id = e.id "
          "AND l.deleted = 0 WHERE e.model = 'journal_entries' AND e.deleted = 0 "
          "AND json_extract(e.data, '$.entry_date') IS NOT NULL ORDER BY e.id",
      {}, [&](const sql::Row& r) {
        std::string id = r.text(0);
        if (id != current.id) {
          if (!current.id.empty()) insertEntry(c, current, deltas);
          current = Entry{id, r.text(1), r.text(2), r.i64(3) != 0, {}};
        }
        current.lines.push_back(lineOf(r, 4));
      }));
  if (!current.id.empty()) insertEntry(c, current, deltas);
  for (const auto& [key, d] : deltas) {
    const auto& [currency, month, account, day] = key;
    check(
        c.exec("INSERT INTO journal_days(currency, month, account_id, day, net, lines) "
               "VALUES(?,?,?,?,?,?)",
               {currency, month, account, day, d.first, d.second}));
  }
  for (const auto& [key, d] : byMonth(deltas)) {
    const auto& [currency, month, account] = key;
    check(
        c.exec("INSERT INTO journal_months(currency, month, account_id, net, lines) "
               "VALUES(?,?,?,?,?)",
               {currency, month, account, d.first, d.second}));
  }
}

Error ensureBuilt(sql::Db& db) {
  return db.transaction([](sql::Conn& c) -> Error {
    bool found = false;
    int64_t built = 0;
    if (Error e = c.query("SELECT value FROM meta WHERE key = 'journal_index_built'", {},
                          [&](const sql::Row& r) {
                            found = true;
                            built = r.i64(0);
                          })) {
      return e;
    }
    if (!found || built != 0) return {};
    try {
      rebuild(c);
    } catch (const StoreFailure& f) {
      return Error(f.what());
    }
    return c.exec("UPDATE meta SET value = 1 WHERE key = 'journal_index_built'");
  });
}

}  // namespace corb::server::journal_index
