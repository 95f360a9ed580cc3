// The reports answered from the kept journal totals agree, to the byte, with the reports summed
// line by line over the stored journal: on the demo company, on random books changed in every
// way a journal can change, after the totals are derived again from scratch, and after a database
// that predates them is opened.
#include <random>

#include "books/ledger.h"
#include "books/reports.h"
#include "corb/ids.h"
#include "db/check.h"
#include "db/journal_index.h"
#include "db/store.h"
#include "demo/seed.h"
#include "testing/reports_reference.h"
#include "testing/server_fixture.h"

namespace corb::server::testing {
namespace {

class KeptTotals : public ServerTest {
 protected:
  // Runs fn on one connection; a failure fails the test.
  void withConn(const std::function<void(sql::Conn&)>& fn) {
    Error err = app->db().withConn([&](sql::Conn& c) -> Error {
      fn(c);
      return {};
    });
    ASSERT_FALSE(err) << err.message();
  }
  void inTransaction(const std::function<void(sql::Conn&)>& fn) {
    Error err = app->db().transaction([&](sql::Conn& c) -> Error {
      fn(c);
      return {};
    });
    ASSERT_FALSE(err) << err.message();
  }

  std::vector<std::string> accountIds() {
    std::vector<std::string> out;
    withConn([&](sql::Conn& c) {
      for (const auto& a : store::all(c, "accounts")) out.push_back(a.value("id", std::string()));
    });
    return out;
  }

  // Every report over these currencies, dates and ranges, against the line-by-line answer.
  void expectSameReports(const std::vector<std::string>& currencies,
                         const std::vector<std::string>& days,
                         const std::vector<std::pair<std::string, std::string>>& ranges) {
    auto accounts = accountIds();
    withConn([&](sql::Conn& c) {
      for (const auto& cur : currencies) {
        for (const auto& day : days) {
          books::ReportParams p;
          p.currency = cur;
          p.asOf = day;
          EXPECT_EQ(books::runReport(c, "trial-balance", p).dump(),
                    referenceTrialBalance(c, cur, day).dump())
              << cur << " " << day;
          EXPECT_EQ(books::runReport(c, "balance-sheet", p).dump(),
                    referenceBalanceSheet(c, cur, day).dump())
              << cur << " " << day;
        }
        for (const auto& [from, to] : ranges) {
          books::ReportParams p;
          p.currency = cur;
          p.from = from;
          p.to = to;
          EXPECT_EQ(books::runReport(c, "profit-and-loss", p).dump(),
                    referenceProfitAndLoss(c, cur, from, to).dump())
              << cur << " " << from << ".." << to;
          for (const auto& account : accounts) {
            p.accountId = account;
            EXPECT_EQ(books::runReport(c, "general-ledger", p).dump(),
                      referenceGeneralLedger(c, cur, from, to, account).dump())
                << cur << " " << from << ".." << to << " " << account;
          }
        }
      }
    });
  }

  // The kept lines and totals, in a fixed order.
  std::string indexDump() {
    std::string out;
    withConn([&](sql::Conn& c) {
      for (const auto& [sql, columns] : std::vector<std::pair<const char*, int>>{
               {"SELECT line_id, entry_id, account_id, currency, day, debit, credit FROM "
                "journal_index ORDER BY line_id",
                7},
               {"SELECT currency, month, account_id, day, net, lines FROM journal_days ORDER BY 1, "
                "2, 3, 4",
                6},
               {"SELECT currency, month, account_id, net, lines FROM journal_months ORDER BY 1, 2, "
                "3",
                5}}) {
        const int width = columns;  // a structured binding cannot be captured before C++20
        check(c.query(sql, {}, [&](const sql::Row& r) {
          for (int i = 0; i < width; ++i) out += r.text(i) + "|";
          out += "\n";
        }));
        out += "--\n";
      }
    });
    return out;
  }

  // Derived again from nothing, the kept totals are the ones kept change by change.
  void expectRebuildChangesNothing() {
    std::string kept = indexDump();
    inTransaction([](sql::Conn& c) { journal_index::rebuild(c); });
    EXPECT_EQ(indexDump(), kept);
  }

  // Opens the database as one written before the totals were kept: what the schema's steps from
  // the totals on made is removed (children before the tables they name).
  void reopenAsOlderDatabase() {
    inTransaction([](sql::Conn& c) {
      check(
          c.script("DROP TABLE journal_index; DROP TABLE journal_days; DROP TABLE journal_months; "
                   "DROP TRIGGER journal_inserted; DROP TRIGGER journal_updated; "
                   "DROP TRIGGER journal_deleted; DROP TABLE recurring_runs; "
                   "DROP TABLE bank_matches; DROP TABLE bank_reconciled; DROP TABLE bank_lines; "
                   "DROP TABLE bank_imports; DROP TABLE bank_reconciliations; "
                   "DROP TABLE bank_csv_mappings; "
                   "DELETE FROM meta WHERE key = 'journal_index_unsettled';"));
      check(c.exec("UPDATE schema_version SET version = 3"));
    });
    restart();
  }
};

std::vector<std::string> monthEnds(int fromYear, int toYear) {
  std::vector<std::string> out;
  static const char* ends[] = {"01-31", "02-28", "03-31", "04-30", "05-31", "06-30",
                               "07-31", "08-31", "09-30", "10-31", "11-30", "12-31"};
  for (int y = fromYear; y <= toYear; ++y)
    for (const char* e : ends) out.push_back(std::to_string(y) + "-" + e);
  return out;
}

TEST_F(KeptTotals, TheDemoCompanysReportsAreTheLineByLineReports) {
  auto seeded = seedDemo(app->db(), app->settings().dataDir, "demo password 1");
  ASSERT_TRUE(seeded.ok()) << seeded.err.message();
  std::string first, last;
  withConn([&](sql::Conn& c) {
    check(
        c.query("SELECT min(json_extract(data, '$.entry_date')), "
                "max(json_extract(data, '$.entry_date')) FROM records "
                "WHERE model = 'journal_entries'",
                {}, [&](const sql::Row& r) {
                  first = r.text(0);
                  last = r.text(1);
                }));
  });
  ASSERT_FALSE(first.empty());
  int y0 = std::stoi(first.substr(0, 4)), y1 = std::stoi(last.substr(0, 4));
  std::vector<std::string> days = {first.substr(0, 10), last.substr(0, 10)};
  for (const auto& day : monthEnds(y0 - 1, y1)) {
    if (day.substr(5, 2) == "03" || day.substr(5, 2) == "12") days.push_back(day);
  }
  std::vector<std::pair<std::string, std::string>> ranges = {
      {std::to_string(y0) + "-01-01", std::to_string(y1) + "-12-31"},
      {first.substr(0, 10), first.substr(0, 10)},
      {std::to_string(y1) + "-03-15", std::to_string(y1) + "-04-14"}};
  expectSameReports({"UGX"}, days, ranges);
  expectRebuildChangesNothing();
}

// Random books: server postings and their reversals, hand-keyed entries that balance or not
// (in one currency or several), lines edited, deleted, moved between entries, entries redated,
// deleted and brought back, lines on a deleted account, in three currencies.
class RandomBooks {
 public:
  RandomBooks(sql::Conn& c, uint32_t seed, std::vector<std::string> accounts)
      : c_(c), rng_(seed), accounts_(std::move(accounts)) {}

  void run(int steps) {
    for (int i = 0; i < 3; ++i) {
      Json contact = {{"id", ids::New()}, {"name", "Contact " + std::to_string(i)}};
      store::put(c_, "contacts", contact);
      contacts_.push_back(contact["id"]);
    }
    contacts_.push_back("");
    for (int i = 0; i < steps; ++i) step();
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  template <class T>
  const T& any(const std::vector<T>& v) {
    return v[pick(v.size())];
  }
  int64_t amount() { return std::uniform_int_distribution<int64_t>(0, 50000)(rng_); }
  std::string date() {
    static const std::vector<std::string> days = {
        "2024-11-30", "2024-12-01", "2024-12-31", "2025-01-01",
        "2025-01-15", "2025-01-31", "2025-02-01", "2025-02-28",
        "2025-03-01", "2025-03-31", "2025-06-30", "2025-01-31T23:59:00Z"};
    return any(days);
  }
  std::string currency() { return any(std::vector<std::string>{"UGX", "UGX", "USD", "KES"}); }

  Json money(int64_t amount, const std::string& cur) {
    return {{"amount", amount}, {"currency", cur}};
  }

  Json handLine(const std::string& entryId, int64_t signedAmount, const std::string& cur,
                int position) {
    return {{"id", ids::New()},
            {"journal_entry_id", entryId},
            {"account_id", any(accounts_)},
            {"contact_id", any(contacts_)},
            {"debit", money(signedAmount > 0 ? signedAmount : 0, cur)},
            {"credit", money(signedAmount < 0 ? -signedAmount : 0, cur)},
            {"memo", "line " + std::to_string(position)},
            {"position", position}};
  }

  void step() {
    switch (pick(11)) {
      case 0:
      case 1:
      case 2: {  // a server posting
        std::string cur = currency();
        std::vector<books::Posting> postings;
        int64_t total = 0;
        for (size_t n = 1 + pick(3); n > 0; --n) {
          int64_t a = amount();
          postings.push_back({any(accounts_), any(contacts_), a, "posted"});
          total += a;
        }
        postings.push_back({any(accounts_), any(contacts_), -total, "posted"});
        books::EntryHeader h{
            "INV-" + std::to_string(pick(1000)), date(), "memo", "invoice", ids::New(), "", cur};
        posted_.push_back(books::writeEntry(c_, h, postings));
        break;
      }
      case 3:  // a void: the mirror image of a posting
        if (!posted_.empty()) books::reverseEntry(c_, any(posted_), date(), "Void");
        break;
      case 4:
      case 5: {  // a hand-keyed entry, balanced or not, sometimes in two currencies
        std::string entryId = ids::New();
        Json entry = {{"id", entryId},
                      {"reference", "JE-" + std::to_string(pick(1000))},
                      {"entry_date", date()},
                      {"memo", "hand"}};
        store::put(c_, "journal_entries", entry);
        std::string cur = currency();
        int64_t a = amount();
        scratch_ = handLine(entryId, a, cur, 0);
        store::put(c_, "journal_lines", scratch_);
        int64_t back = pick(4) == 0 ? a - 1 - static_cast<int64_t>(pick(5)) : a;
        std::string backCur = pick(6) == 0 ? currency() : cur;
        scratch_ = handLine(entryId, -back, backCur, 1);
        store::put(c_, "journal_lines", scratch_);
        handEntries_.push_back(entryId);
        break;
      }
      case 6: {  // a hand line edited, deleted or moved to another entry
        auto line = anyHandLine();
        if (!line) break;
        switch (pick(3)) {
          case 0:
            (*line)["debit"] = money(amount(), any(std::vector<std::string>{"UGX", "USD"}));
            store::put(c_, "journal_lines", *line);
            break;
          case 1:
            store::remove(c_, "journal_lines", line->value("id", std::string()));
            break;
          default:
            (*line)["journal_entry_id"] = any(handEntries_);
            store::put(c_, "journal_lines", *line);
        }
        break;
      }
      case 7: {  // a hand entry redated, deleted, or brought back
        if (handEntries_.empty()) break;
        auto stored = store::find(c_, "journal_entries", any(handEntries_));
        if (!stored) break;
        if (stored->deleted || pick(2) == 0) {
          stored->data["entry_date"] = date();
          store::put(c_, "journal_entries", stored->data);
        } else {
          store::remove(c_, "journal_entries", stored->data.value("id", std::string()));
        }
        break;
      }
      case 8:  // a line keyed straight onto an entry the server wrote (no longer voidable)
        if (!posted_.empty()) {
          size_t i = pick(posted_.size());
          scratch_ = handLine(posted_[i], amount(), currency(), 9);
          store::put(c_, "journal_lines", scratch_);
          posted_.erase(posted_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        break;
      case 9:  // a line stored with loosely typed values: text and fractional amounts, the
               // currency only on the credit side, a text position, no memo
        if (!handEntries_.empty()) {
          scratch_ = {{"id", ids::New()},
                      {"journal_entry_id", any(handEntries_)},
                      {"account_id", any(accounts_)},
                      {"debit", {{"amount", pick(2) ? Json("250") : Json(12.7)}}},
                      {"credit", money(0, currency())},
                      {"memo", nullptr},
                      {"position", "2"}};
          store::put(c_, "journal_lines", scratch_);
        }
        break;
      default:  // an account goes while lines still name it
        if (pick(4) == 0 && accounts_.size() > 5) {
          store::remove(c_, "accounts", accounts_.back());
        }
    }
  }

  std::optional<Json> anyHandLine() {
    if (handEntries_.empty()) return std::nullopt;
    auto lines = store::children(c_, "journal_lines", any(handEntries_));
    if (lines.empty()) return std::nullopt;
    return any(lines);
  }

  sql::Conn& c_;
  std::mt19937 rng_;
  std::vector<std::string> accounts_;
  std::vector<std::string> contacts_;
  std::vector<std::string> posted_;
  std::vector<std::string> handEntries_;
  Json scratch_;
};

TEST_F(KeptTotals, RandomBooksReportTheLineByLineReports) {
  setupCompany();
  std::vector<std::string> days = {"2024-11-29", "2024-11-30", "2024-12-31",
                                   "2025-01-01", "2025-01-30", "2025-01-31",
                                   "2025-02-27", "2025-03-01", "2025-12-31"};
  std::vector<std::pair<std::string, std::string>> ranges = {{"2024-01-01", "2025-12-31"},
                                                             {"2025-01-01", "2025-01-31"},
                                                             {"2025-01-31", "2025-01-31"},
                                                             {"2024-12-02", "2025-02-28"},
                                                             {"2025-03-02", "2025-06-29"}};
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    auto accounts = accountIds();
    Json extra = {{"id", ids::New()},
                  {"code", "9999"},
                  {"name", "Short-lived"},
                  {"type", "expense"},
                  {"subtype", "operating"}};
    inTransaction([&](sql::Conn& c) { store::put(c, "accounts", extra); });
    accounts.push_back(extra["id"]);
    // Several transactions, so changes meet totals kept by earlier ones.
    for (int round = 0; round < 4; ++round) {
      inTransaction([&](sql::Conn& c) {
        RandomBooks(c, seed * 10 + static_cast<uint32_t>(round), accounts).run(60);
      });
    }
    expectSameReports({"UGX", "USD", "KES", "EUR"}, days, ranges);
    expectRebuildChangesNothing();
  }
  // A line changed in the file by other means than the server is in the next report.
  ASSERT_FALSE(app->db().exec(
      "UPDATE records SET data = json_set(data, '$.debit.amount', 777777) WHERE rid = "
      "(SELECT rid FROM records WHERE model = 'journal_lines' AND locked = 1 LIMIT 1)"));
  expectSameReports({"UGX", "USD", "KES"}, {days[5], days[8]}, {ranges[0]});
  EXPECT_EQ(
      app->db().queryInt("SELECT value FROM meta WHERE key = 'journal_index_unsettled'").value, 0);
  expectRebuildChangesNothing();
  std::string kept = indexDump();
  reopenAsOlderDatabase();
  EXPECT_EQ(indexDump(), kept);
  expectSameReports({"UGX", "USD"}, days, {ranges[0], ranges[3]});
}

}  // namespace
}  // namespace corb::server::testing
