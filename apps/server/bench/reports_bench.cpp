// Time to compute each report on the demo company (seeded once into a temporary folder).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app.h"
#include "books/reports.h"
#include "corb/ids.h"
#include "demo/seed.h"

namespace {

using namespace corb::server;

App& demoApp() {
  static std::unique_ptr<App> app = [] {
    Settings s;
    s.dataDir =
        (std::filesystem::temp_directory_path() / ("corb-bench-" + corb::ids::New())).string();
    s.port = 0;
    auto created = App::create(s);
    if (!created.ok()) std::abort();
    auto seeded = seedDemo(*created.value, "bench-password");
    if (!seeded.ok()) std::abort();
    return std::move(created.value);
  }();
  return *app;
}

void runReport(benchmark::State& state, const std::string& id) {
  App& app = demoApp();
  books::ReportParams p;
  if (id == "general-ledger") {
    p.accountId = app.db
                      ->queryText(
                          "SELECT id FROM records WHERE model = 'accounts' AND json_extract(data, "
                          "'$.code') = '1000'")
                      .value;
  }
  for (auto _ : state) {
    corb::Error err = app.db->withConn([&](corb::sql::Conn& c) {
      benchmark::DoNotOptimize(books::runReport(c, id, p));
      return corb::Error{};
    });
    if (err) state.SkipWithError(err.message().c_str());
  }
}

void BM_TrialBalance(benchmark::State& s) {
  runReport(s, "trial-balance");
}
void BM_ProfitAndLoss(benchmark::State& s) {
  runReport(s, "profit-and-loss");
}
void BM_BalanceSheet(benchmark::State& s) {
  runReport(s, "balance-sheet");
}
void BM_GeneralLedgerBank(benchmark::State& s) {
  runReport(s, "general-ledger");
}
void BM_AgingReceivables(benchmark::State& s) {
  runReport(s, "aging/receivables");
}
void BM_AgingPayables(benchmark::State& s) {
  runReport(s, "aging/payables");
}

BENCHMARK(BM_TrialBalance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfitAndLoss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BalanceSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneralLedgerBank)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgingReceivables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgingPayables)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
