// Operations on the demo company: a file backup of the books, reading and checking a CSV file of
// 5,000 contacts, and the cost of recording one request's figures.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app.h"
#include "corb/ids.h"
#include "demo/seed.h"
#include "import/csv.h"
#include "import/importer.h"

namespace {

using namespace corb::server;

// Built and seeded on the first call, then shared by the benchmarks that need it. They call it
// before their timed loops, so seeding is not measured. The new id in the folder name keeps a run
// apart from the books of an earlier one.
App& demo() {
  static std::unique_ptr<App> app = [] {
    Settings s;
    s.dataDir =
        (std::filesystem::temp_directory_path() / ("corb-bench-ops-" + corb::ids::New())).string();
    s.port = 0;
    auto created = App::create(s);
    if (!created.ok()) std::abort();
    if (!seedDemo(created.value->db(), s.dataDir, "bench-password").ok()) std::abort();
    return std::move(created.value);
  }();
  return *app;
}

// Each row has a quoted name with a comma in it and a quoted address with a line break, so
// splitting at commas and line ends would not do: 5,000 rows make 10,001 lines of text with the
// header.
std::string contactsFile(int rows) {
  std::string csv = "kind,name,email,phone,address,tax_id,default_currency,payment_terms_days\n";
  for (int i = 0; i < rows; ++i) {
    csv += "customer,\"Shop " + std::to_string(i) + ", Kampala\",shop" + std::to_string(i) +
           "@example.com,+256 700 000 000,\"Plot " + std::to_string(i) + "\nKampala Road\",100" +
           std::to_string(i) + ",UGX,30\n";
  }
  return csv;
}

void BM_BackupOfTheDemoBooks(benchmark::State& state) {
  App& app = demo();
  int64_t bytes = 0;
  for (auto _ : state) {
    BackupInfo b = app.backups().take("manual");
    bytes = b.size;
    // Removing the copy is left out of the timing, and keeps backups from piling up while the loop
    // repeats.
    state.PauseTiming();
    std::filesystem::remove(app.backups().folder() + "/" + b.name);
    state.ResumeTiming();
  }
  state.counters["db_MB"] = double(bytes) / (1024.0 * 1024.0);
}

void BM_ParseCsv5000Rows(benchmark::State& state) {
  std::string csv = contactsFile(5000);
  for (auto _ : state) benchmark::DoNotOptimize(csv::parse(csv));
  state.counters["file_KB"] = double(csv.size()) / 1024.0;
}

void BM_CheckImportOf5000Contacts(benchmark::State& state) {
  App& app = demo();
  importer::Request r;
  r.kind = "contacts";
  // Built once before the loop, so the timing covers the import and not the making of the text.
  r.csv = contactsFile(5000);
  for (auto _ : state) {
    corb::Error err = app.db().withConn([&](corb::sql::Conn& c) {
      benchmark::DoNotOptimize(importer::run(c, r));
      return corb::Error{};
    });
    if (err) state.SkipWithError(err.message().c_str());
  }
}

void BM_RecordRequestFigures(benchmark::State& state) {
  // Its own Metrics, so no app has to be built for this benchmark.
  Metrics m;
  RequestRecord r{"GET", "/api/v1/invoices/:id", 200, 1500, "127.0.0.1"};
  for (auto _ : state) m.record(r);
}

BENCHMARK(BM_BackupOfTheDemoBooks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCsv5000Rows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckImportOf5000Contacts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordRequestFigures);

}  // namespace
