// Time to compute each report over a generated ledger of a given number of journal lines, each
// printed beside its reference: one SQL GROUP BY over the same lines (the least any answer built
// from the stored lines alone would cost). Aging is timed on the demo company.
//
// Sizes come from CORB_BENCH_LINES (comma-separated, default 1000,10000,100000,1000000); pick
// reports with --benchmark_filter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "app.h"
#include "books/chart.h"
#include "books/reports.h"
#include "corb/ids.h"
#include "db/check.h"
#include "db/journal_index.h"
#include "db/store.h"
#include "demo/seed.h"

namespace {

using namespace corb::server;

// Every call makes a new data folder from the tag and a new id, so apps never share books. A
// failure ends the program, as there is no benchmark state here to report it to.
std::unique_ptr<App> freshApp(const std::string& tag) {
  Settings s;
  s.dataDir =
      (std::filesystem::temp_directory_path() / ("corb-bench-" + tag + "-" + corb::ids::New()))
          .string();
  s.port = 0;
  s.quiet = true;
  auto created = App::create(s);
  if (!created.ok()) {
    std::fprintf(stderr, "bench: %s\n", created.err.message().c_str());
    std::abort();
  }
  return std::move(created.value);
}

// Made on first use, so a run whose filter leaves out the aging reports does not pay for seeding.
App& demoApp() {
  static std::unique_ptr<App> app = [] {
    auto a = freshApp("demo");
    if (!seedDemo(a->db(), a->settings().dataDir, "bench-password").ok()) std::abort();
    return a;
  }();
  return *app;
}

// Entries of four lines (two debits, two credits) over the standard chart, dated across the four
// years up to today so that the default periods of every report hold lines. Written straight as
// stored records (as a large restored or migrated database holds them), then indexed the way an
// opened database is.
void generateLedger(App& app, int64_t lines) {
  auto start = std::chrono::steady_clock::now();
  // Declared outside the transaction so that the callback can fill it in and the closing message
  // can show indexing apart from the total.
  double indexMs = 0;
  corb::Error err = app.db().transaction([&](corb::sql::Conn& c) -> corb::Error {
    corb::Json company = {{"id", corb::ids::New()},
                          {"name", "Bench Ltd"},
                          {"base_currency", "UGX"},
                          {"fiscal_year_start", "01-01"}};
    store::put(c, "companies", company);
    books::createStandardChart(c);
    // Numbers the accounts from 0 in the order of their codes, so that a line can pick its account
    // by arithmetic and get the real id through a join.
    check(
        c.exec("CREATE TEMP TABLE bench_accounts AS SELECT row_number() OVER (ORDER BY "
               "json_extract(data, '$.code')) - 1 AS n, id FROM records WHERE model = 'accounts'"));
    // Rounds up, so that a partly filled last entry still gets its record: 10 lines need (10 + 3)
    // / 4 = 3 entries.
    int64_t entries = (lines + 3) / 4;
    // Counts i from 0 to entries - 1 and dates each entry i % 1460 days back, so entries 0 and
    // 1460 are both dated today. The id is made from i alone, which lets the next statement name
    // an entry without looking it up.
    check(c.exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
        "INSERT INTO records(model, id, data, version, seq, deleted, locked, parent_id, "
        "created_at, updated_at) SELECT 'journal_entries', printf('bench-e%09d', i), "
        "json_object('id', printf('bench-e%09d', i), 'reference', 'GEN-' || i, 'entry_date', "
        "date('now', '-' || (i % 1460) || ' days'), 'memo', 'Generated', 'source_type', "
        "'manual', 'source_id', '', 'reverses_id', '', 'currency', 'UGX'), 1, 0, 0, 1, '', "
        "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z' FROM n",
        {entries}));
    // Line j is position j % 4 of entry j / 4. Positions 0 and 1 debit and credit one amount, 2
    // and 3 another, so a full entry balances: entry 1 debits account 7 and credits account 14
    // with 1037, then debits 18 and credits 1 with 553. Account numbers run from 0 to 24 and the
    // join drops a line whose number has no account, so the chart must hold at least 25 accounts
    // for the count to come out.
    check(c.exec(
        "WITH RECURSIVE n(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM n WHERE j + 1 < ?), "
        "g AS (SELECT j, j / 4 AS i, j % 4 AS k FROM n), "
        "v AS (SELECT j, i, k, CASE k WHEN 0 THEN (i * 7) % 25 WHEN 1 THEN (i * 11 + 3) % 25 "
        "WHEN 2 THEN (i * 13 + 5) % 25 ELSE (i * 17 + 9) % 25 END AS a, "
        "CASE WHEN k < 2 THEN 1000 + (i * 37) % 100000 ELSE 500 + (i * 53) % 50000 END AS amt "
        "FROM g) "
        "INSERT INTO records(model, id, data, version, seq, deleted, locked, parent_id, "
        "created_at, updated_at) SELECT 'journal_lines', printf('bench-l%09d', j), "
        "json_object('id', printf('bench-l%09d', j), 'journal_entry_id', printf('bench-e%09d', "
        "i), 'account_id', b.id, 'contact_id', '', 'debit', json_object('amount', CASE k % 2 "
        "WHEN 0 THEN amt ELSE 0 END, 'currency', 'UGX'), 'credit', json_object('amount', CASE "
        "k % 2 WHEN 1 THEN amt ELSE 0 END, 'currency', 'UGX'), 'memo', '', 'position', k), 1, "
        "0, 0, 1, printf('bench-e%09d', i), '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z' "
        "FROM v JOIN bench_accounts b ON b.n = v.a",
        {lines}));
    // A temporary table lives as long as its connection, beyond this transaction, so it is dropped
    // before the connection does other work.
    check(c.exec("DROP TABLE bench_accounts"));
    // The rows went in by plain SQL, so the index is rebuilt from them here, in the same
    // transaction: the ledger and its index are committed together or not at all.
    auto indexing = std::chrono::steady_clock::now();
    journal_index::rebuild(c);
    indexMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - indexing)
                  .count();
    return {};
  });
  // A report timed over a missing ledger would give a meaningless figure, so the whole run stops.
  if (err) {
    std::fprintf(stderr, "bench: generating %lld lines: %s\n", static_cast<long long>(lines),
                 err.message().c_str());
    std::abort();
  }
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
  std::fprintf(stderr,
               "bench: %lld journal lines generated and indexed in %.0f ms (indexing as an older "
               "database is on open: %.0f ms)\n",
               static_cast<long long>(lines), ms.count(), indexMs);
}

// Keeps one ledger per size, built when a benchmark first asks for it. The reports and the
// reference of one size therefore read the same lines, and a size that the filter leaves out costs
// nothing.
App& ledgerApp(int64_t lines) {
  static std::map<int64_t, std::unique_ptr<App>> apps;
  auto& slot = apps[lines];
  if (!slot) {
    slot = freshApp("ledger");
    generateLedger(*slot, lines);
  }
  return *slot;
}

std::string bankAccount(App& app) {
  return app.db()
      .queryText(
          "SELECT id FROM records WHERE model = 'accounts' AND json_extract(data, '$.code') = "
          "'1000'")
      .value;
}

void timeReport(benchmark::State& state, App& app, const std::string& id) {
  books::ReportParams p;
  // The general ledger is given one account to list, while the other reports run on the default
  // parameters. The lookup happens before the loop and is not timed.
  if (id == "general-ledger") p.accountId = bankAccount(app);
  for (auto _ : state) {
    corb::Error err = app.db().withConn([&](corb::sql::Conn& c) {
      benchmark::DoNotOptimize(books::runReport(c, id, p));
      return corb::Error{};
    });
    if (err) state.SkipWithError(err.message().c_str());
  }
}

// Net debit per account of every line dated up to today, summed by SQLite from the stored lines.
void timeReference(benchmark::State& state, App& app) {
  for (auto _ : state) {
    int64_t rows = 0;
    // An entry's date is cut to its first ten characters, YYYY-MM-DD, where text order is date
    // order. Deleted lines and the lines of deleted entries are left out. GROUP BY 1 groups by the
    // first column, the account id. The callback just counts, so every group is fetched but none
    // is kept.
    corb::Error err = app.db().query(
        "SELECT json_extract(l.data, '$.account_id'), "
        "SUM(json_extract(l.data, '$.debit.amount') - json_extract(l.data, '$.credit.amount')) "
        "FROM records l JOIN records e ON e.model = 'journal_entries' AND e.id = l.parent_id "
        "AND e.deleted = 0 WHERE l.model = 'journal_lines' AND l.deleted = 0 "
        "AND substr(json_extract(e.data, '$.entry_date'), 1, 10) <= date('now') GROUP BY 1",
        {}, [&](const corb::sql::Row&) { ++rows; });
    if (err) state.SkipWithError(err.message().c_str());
    benchmark::DoNotOptimize(rows);
  }
}

std::vector<int64_t> sizes() {
  const char* env = std::getenv("CORB_BENCH_LINES");
  // An empty variable counts as unset and gives the default sizes.
  std::string text = env && *env ? env : "1000,10000,100000,1000000";
  std::vector<int64_t> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    char* end = nullptr;
    long long n = std::strtoll(item.c_str(), &end, 10);
    // After strtoll, end marks where reading stopped. "10k" stops at the k and the empty item in
    // "1000,,5000" stops where it began, so both are refused. A number too large for long long
    // comes back as the largest one and fails the upper limit. The lower limit of 4 is one full
    // entry.
    if (end == item.c_str() || *end != '\0' || n < 4 || n > 10000000) {
      std::fprintf(stderr, "bench: CORB_BENCH_LINES: \"%s\" is not a size from 4 to 10000000\n",
                   item.c_str());
      std::exit(2);
    }
    out.push_back(n);
  }
  return out;
}

void registerAll() {
  for (int64_t n : sizes()) {
    for (const char* id : {"trial-balance", "profit-and-loss", "balance-sheet", "general-ledger"}) {
      // The callback runs after this loop has ended, so it holds n and the id by value. The ledger
      // is asked for inside it, which means that registering builds nothing.
      benchmark::RegisterBenchmark(
          (std::string("Report/") + id + "/lines:" + std::to_string(n)).c_str(),
          [n, id = std::string(id)](benchmark::State& s) { timeReport(s, ledgerApp(n), id); })
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("Reference/group-by/lines:" + std::to_string(n)).c_str(),
                                 [n](benchmark::State& s) { timeReference(s, ledgerApp(n)); })
        ->Unit(benchmark::kMillisecond);
  }
  for (const char* id : {"aging/receivables", "aging/payables"}) {
    // The same text names the benchmark and picks the report, so it must be an id that runReport
    // knows.
    benchmark::RegisterBenchmark((std::string("Demo/") + id).c_str(), [id = std::string(id)](
                                                                          benchmark::State& s) {
      timeReport(s, demoApp(), id);
    })->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

// Registration comes first because the library runs what is registered by then. It also reads
// CORB_BENCH_LINES, so a bad size ends the program with 2 before the command line is looked at; an
// unknown argument ends it with 1.
int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
