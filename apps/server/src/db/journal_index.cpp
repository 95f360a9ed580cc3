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

// A journal line as the index keeps it, read from `l` (the line) and `e` (its entry). A missing
// amount is 0 and amounts convert as SQLite converts any value to an integer; the currency is
// the debit's, or the credit's when the debit names none. This is the one place the stored JSON
// of a line is read for reports.
constexpr const char* kIndexColumns =
    "line_id, entry_id, account_id, currency, day, debit, credit, entry_date, "
    "entry_created_at, position, reference, memo, contact_id";
constexpr const char* kLineValues =
    "l.id, e.id, IFNULL(CAST(json_extract(l.data, '$.account_id') AS TEXT), ''), "
    "CASE WHEN IFNULL(CAST(json_extract(l.data, '$.debit.currency') AS TEXT), '') <> '' "
    "THEN CAST(json_extract(l.data, '$.debit.currency') AS TEXT) "
    "ELSE IFNULL(CAST(json_extract(l.data, '$.credit.currency') AS TEXT), '') END, "
    "substr(json_extract(e.data, '$.entry_date'), 1, 10), "
    "IFNULL(CAST(json_extract(l.data, '$.debit.amount') AS INTEGER), 0), "
    "IFNULL(CAST(json_extract(l.data, '$.credit.amount') AS INTEGER), 0), "
    "json_extract(e.data, '$.entry_date'), e.created_at, json_extract(l.data, '$.position'), "
    "json_extract(e.data, '$.reference'), json_extract(l.data, '$.memo'), "
    "json_extract(l.data, '$.contact_id')";
// Live lines of live, dated entries.
constexpr const char* kLiveLines =
    " FROM records e JOIN records l ON l.model = 'journal_lines' AND l.parent_id = e.id "
    "AND l.deleted = 0 WHERE e.model = 'journal_entries' AND e.deleted = 0 "
    "AND json_extract(e.data, '$.entry_date') IS NOT NULL";

std::string insertLines(const std::string& condition) {
  return std::string("INSERT INTO journal_index(") + kIndexColumns + ") SELECT " + kLineValues +
         kLiveLines + condition;
}

// (currency, month, account, day) -> (net, lines)
using DayKey = std::tuple<std::string, std::string, std::string, std::string>;
using MonthKey = std::tuple<std::string, std::string, std::string>;
using Deltas = std::map<DayKey, std::pair<int64_t, int64_t>>;

// Adds (sign +1) or takes away (-1) the indexed lines matching `where` to the deltas.
void collect(sql::Conn& c, const std::string& where, const std::string& key, int sign,
             Deltas& deltas) {
  check(
      c.query("SELECT currency, substr(day, 1, 7), account_id, day, debit, credit "
              "FROM journal_index WHERE " +
                  where,
              {key}, [&](const sql::Row& r) {
                auto& d = deltas[{r.text(0), r.text(1), r.text(2), r.text(3)}];
                int64_t net = minus(r.i64(4), r.i64(5));
                d.first = sign > 0 ? plus(d.first, net) : minus(d.first, net);
                d.second += sign;
              }));
}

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

// Hand-keyed (unlocked) entries matching `condition` whose live lines leave debits and credits
// apart in some currency: none of their lines count.
std::vector<std::string> unbalancedEntries(sql::Conn& c, const std::string& condition,
                                           sql::Params params) {
  std::map<std::pair<std::string, std::string>, int64_t> balance;
  check(c.query(std::string("SELECT ") + kLineValues + kLiveLines + " AND e.locked = 0" + condition,
                params, [&](const sql::Row& r) {
                  auto& b = balance[{r.text(1), r.text(3)}];
                  b = plus(b, minus(r.i64(5), r.i64(6)));
                }));
  std::vector<std::string> out;
  for (const auto& [key, net] : balance) {
    if (net != 0 && (out.empty() || out.back() != key.first)) out.push_back(key.first);
  }
  return out;
}

int64_t unsettled(sql::Conn& c) {
  int64_t n = 0;
  check(c.query("SELECT value FROM meta WHERE key = 'journal_index_unsettled'", {},
                [&](const sql::Row& r) { n = r.i64(0); }));
  return n;
}

// One write of the store, counted by a trigger, is now in the index.
void settleOne(sql::Conn& c) {
  check(c.exec("UPDATE meta SET value = value - 1 WHERE key = 'journal_index_unsettled'"));
}

void refreshEntry(sql::Conn& c, const std::string& entryId) {
  Deltas deltas;
  collect(c, "entry_id = ?", entryId, -1, deltas);
  check(c.exec("DELETE FROM journal_index WHERE entry_id = ?", {entryId}));
  if (unbalancedEntries(c, " AND e.id = ?", {entryId}).empty()) {
    check(c.exec(insertLines(" AND e.id = ?"), {entryId}));
    collect(c, "entry_id = ?", entryId, +1, deltas);
  }
  applyDeltas(c, deltas);
}

}  // namespace

void entryChanged(sql::Conn& c, const std::string& entryId) {
  refreshEntry(c, entryId);
  settleOne(c);
}

void lineChanged(sql::Conn& c, const std::string& lineId, const std::string& previousEntryId) {
  std::string entryId;
  check(c.query("SELECT parent_id FROM records WHERE model = 'journal_lines' AND id = ?", {lineId},
                [&](const sql::Row& r) { entryId = r.text(0); }));
  settleOne(c);
  if (!previousEntryId.empty() && previousEntryId != entryId) refreshEntry(c, previousEntryId);
  if (entryId.empty()) return;
  bool locked = false;
  check(
      c.query("SELECT locked FROM records WHERE model = 'journal_entries' AND id = ? "
              "AND deleted = 0",
              {entryId}, [&](const sql::Row& r) { locked = r.i64(0) != 0; }));
  if (!locked) {
    // A hand-keyed entry may start or stop balancing with this line: derive it whole.
    refreshEntry(c, entryId);
    return;
  }
  // A server-written entry always counts, so only this line changes.
  Deltas deltas;
  collect(c, "line_id = ?", lineId, -1, deltas);
  check(c.exec("DELETE FROM journal_index WHERE line_id = ?", {lineId}));
  check(c.exec(insertLines(" AND e.id = ? AND l.id = ?"), {entryId, lineId}));
  collect(c, "line_id = ?", lineId, +1, deltas);
  applyDeltas(c, deltas);
}

void rebuild(sql::Conn& c) {
  check(c.exec("UPDATE meta SET value = 0 WHERE key = 'journal_index_unsettled'"));
  check(c.exec("DELETE FROM journal_index"));
  check(c.exec("DELETE FROM journal_days"));
  check(c.exec("DELETE FROM journal_months"));
  check(c.exec("CREATE TEMP TABLE IF NOT EXISTS journal_unbalanced(entry_id TEXT PRIMARY KEY)"));
  check(c.exec("DELETE FROM temp.journal_unbalanced"));
  for (const auto& id : unbalancedEntries(c, "", {})) {
    check(c.exec("INSERT INTO temp.journal_unbalanced(entry_id) VALUES(?)", {id}));
  }
  check(c.exec(insertLines(" AND e.id NOT IN (SELECT entry_id FROM temp.journal_unbalanced)")));
  check(c.exec("DROP TABLE temp.journal_unbalanced"));
  // Totals are added here rather than by SUM(), which refuses totals beyond 64 bits.
  Deltas days;
  check(
      c.query("SELECT currency, substr(day, 1, 7), account_id, day, debit, credit "
              "FROM journal_index",
              {}, [&](const sql::Row& r) {
                auto& d = days[{r.text(0), r.text(1), r.text(2), r.text(3)}];
                d.first = plus(d.first, minus(r.i64(4), r.i64(5)));
                d.second += 1;
              }));
  for (const auto& [key, d] : days) {
    const auto& [currency, month, account, day] = key;
    check(
        c.exec("INSERT INTO journal_days(currency, month, account_id, day, net, lines) "
               "VALUES(?,?,?,?,?,?)",
               {currency, month, account, day, d.first, d.second}));
  }
  for (const auto& [key, d] : byMonth(days)) {
    const auto& [currency, month, account] = key;
    check(
        c.exec("INSERT INTO journal_months(currency, month, account_id, net, lines) "
               "VALUES(?,?,?,?,?)",
               {currency, month, account, d.first, d.second}));
  }
}

void settle(sql::Conn& c) {
  if (unsettled(c) == 0) return;
  bool own = sqlite3_get_autocommit(c.handle()) != 0;
  if (own) {
    check(c.exec("BEGIN IMMEDIATE"));
  } else {
    check(c.exec("SAVEPOINT journal_settle"));
  }
  try {
    // Another connection may have settled it while this one waited for the write lock.
    if (unsettled(c) != 0) rebuild(c);
    check(c.exec(own ? "COMMIT" : "RELEASE journal_settle"));
  } catch (...) {
    // The failure that stopped the rebuild is the one to report; undoing cannot lose anything.
    if (own) {
      (void)c.exec("ROLLBACK");
    } else {
      (void)c.exec("ROLLBACK TO journal_settle");
      (void)c.exec("RELEASE journal_settle");
    }
    throw;
  }
}

Error settle(sql::Db& db) {
  return db.transaction([](sql::Conn& c) -> Error {
    try {
      if (unsettled(c) != 0) rebuild(c);
    } catch (const StoreFailure& f) {
      return Error(f.what());
    }
    return {};
  });
}

}  // namespace corb::server::journal_index
