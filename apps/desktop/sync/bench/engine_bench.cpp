// Engine throughput against a loopback server, each figure beside the physical limit of the
// store: the same rows inserted by raw SQLite in one transaction, with SQLite's own settings
// (rollback journal, full syncs). Counters: raw_ms (that limit), ratio (engine time / raw
// time), and items per second. The local list is compared with a plain read of the same rows
// (raw_read_ms), the push also with its own settling writes (raw_settle_ms, raw_batches_ms),
// and the command flush with the same requests sent alone (requests_ms).
//
//   build/apps/desktop/sync/corbellane_engine_bench
#include <benchmark/benchmark.h>

#include <chrono>

#include "corb/http_client.h"
#include "corb/sqlite.h"
#include "corb/testing/fake_server.h"
#include "corb/testing/temp_dir.h"
#include "corb/timefmt.h"
#include "engine.h"
#include "state.h"  // the push batch size

namespace {

using corb::Json;
using corb::sync::Engine;
using corb::testing::FakeServer;
using corb::testing::Recorded;
using corb::testing::Reply;
using corb::testing::TempDir;
using Clock = std::chrono::steady_clock;

std::string entityId(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "0190a1b2-c3d4-7e5f-8a9b-%012d", i);
  return buf;
}

// A record of about 400 bytes, shaped like an invoice.
Json invoice(int i) {
  Json money = {{"amount", 123456 + i}, {"currency", "EUR"}};
  Json r = {{"id", entityId(i)},
            {"version", 1},
            {"number", "INV-" + std::to_string(100000 + i)},
            {"contact_id", entityId(i % 97)},
            {"issue_date", "2024-05-01"},
            {"due_date", "2024-05-31"},
            {"status", "posted"},
            {"subtotal", money},
            {"tax_total", money},
            {"total", money},
            {"created_at", "2024-05-01T09:30:00Z"},
            {"updated_at", "2024-05-01T09:30:00Z"}};
  std::string dumped = r.dump();
  r["notes"] = std::string(dumped.size() < 380 ? 380 - dumped.size() : 0, 'n');
  return r;
}

std::shared_ptr<Engine> openEngine(const std::string& path, const std::string& api) {
  auto opened = Engine::Open(path, api, [] { return corb::Result<std::string>("token"); });
  if (!opened.ok()) throw std::runtime_error(opened.err.message());
  return opened.value;
}

// A store holding `rows` invoices, each with a waiting update, as a push finds them.
void seedWaitingUpdates(const std::string& path, int rows) {
  auto db = corb::sql::Db::open(path).value;
  corb::Error err = db->transaction([&](corb::sql::Conn& c) -> corb::Error {
    for (int i = 0; i < rows; ++i) {
      std::string data = invoice(i).dump();
      if (corb::Error e = c.exec("INSERT INTO sync_records VALUES (?, ?, ?, 1, 1, 0)",
                                 {"invoices", entityId(i), corb::sql::Blob{data}}))
        return e;
      if (corb::Error e =
              c.exec("INSERT INTO sync_outbox (model, entity_id, op, data, version, created_at) "
                     "VALUES (?, ?, 'update', ?, 1, ?)",
                     {"invoices", entityId(i), corb::sql::Blob{data}, 1714555800 + i}))
        return e;
    }
    return {};
  });
  if (err) throw std::runtime_error(err.message());
}

using RowWrite = std::function<corb::Error(corb::sql::Conn&, int)>;

// Writes rows into a fresh store with the engine's schema (first arranged by `prepare`),
// `batch` rows to a transaction; the time it takes is the physical limit the engine's figure is
// compared with. Row contents are made before the clock starts.
double rawWritesMs(int rows, const RowWrite& write, int batch,
                   const std::function<void(const std::string&)>& prepare = nullptr) {
  TempDir dir{"corb-bench-"};
  openEngine(dir / "raw.db", "http://127.0.0.1:1/api").reset();  // schema only
  if (prepare) prepare(dir / "raw.db");
  auto db = corb::sql::Db::open(dir / "raw.db").value;
  // SQLite's default rollback journal, as the engine's store has it.
  if (corb::Error e = db->query("PRAGMA journal_mode = DELETE", {}, [](const corb::sql::Row&) {}))
    throw std::runtime_error(e.message());
  auto started = Clock::now();
  for (int from = 0; from < rows; from += batch) {
    corb::Error err = db->transaction([&](corb::sql::Conn& c) -> corb::Error {
      for (int i = from; i < std::min(rows, from + batch); ++i) {
        if (corb::Error e = write(c, i)) return e;
      }
      return {};
    });
    if (err) throw std::runtime_error(err.message());
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// Inserts rows all in one transaction, or each in its own when `eachAlone`.
double rawInsertMs(int rows, const RowWrite& insert, bool eachAlone = false) {
  return rawWritesMs(rows, insert, eachAlone ? 1 : rows);
}

std::vector<std::string> invoiceTexts(int rows) {
  std::vector<std::string> out;
  out.reserve(size_t(rows));
  for (int i = 0; i < rows; ++i) out.push_back(invoice(i).dump());
  return out;
}

double rawRecordsMs(int rows) {
  auto texts = invoiceTexts(rows);
  return rawInsertMs(rows, [&](corb::sql::Conn& c, int i) {
    return c.exec(
        "INSERT INTO sync_records VALUES (?, ?, ?, ?, ?, ?)",
        {"invoices", entityId(i), corb::sql::Blob{texts[size_t(i)]}, 1, 1714555800, false});
  });
}

double rawOutboxMs(int rows) {
  auto texts = invoiceTexts(rows);
  return rawInsertMs(rows, [&](corb::sql::Conn& c, int i) {
    return c.exec(
        "INSERT INTO sync_outbox (model, entity_id, op, data, version, created_at) "
        "VALUES (?, ?, 'update', ?, 1, ?)",
        {"invoices", entityId(i), corb::sql::Blob{texts[size_t(i)]}, 1714555800 + i});
  });
}

// A record and its outbox row, as one local create writes them.
double rawCreatesMs(int rows, bool eachAlone) {
  auto texts = invoiceTexts(rows);
  return rawInsertMs(
      rows,
      [&](corb::sql::Conn& c, int i) -> corb::Error {
        const std::string& data = texts[size_t(i)];
        if (corb::Error e = c.exec("INSERT INTO sync_records VALUES (?, ?, ?, 0, ?, 0)",
                                   {"invoices", entityId(i), corb::sql::Blob{data}, 1714555800}))
          return e;
        return c.exec(
            "INSERT INTO sync_outbox (model, entity_id, op, data, version, created_at) "
            "VALUES (?, ?, 'create', ?, 0, ?)",
            {"invoices", entityId(i), corb::sql::Blob{data}, 1714555800});
      },
      eachAlone);
}

void report(benchmark::State& state, double engineMs, double rawMs, int items) {
  state.SetIterationTime(engineMs / 1000);
  state.counters["raw_ms"] = rawMs;
  state.counters["ratio"] = engineMs / rawMs;
  state.counters["items_per_s"] = items / (engineMs / 1000);
}

// 100,000 invoices in answers of 1,000, as the reference server pages them, then an empty one.
constexpr int kPullRecords = 100000;

void servePullPages(FakeServer& server, std::vector<std::string>& pages) {
  constexpr int kPage = 1000, kPages = kPullRecords / kPage;
  for (int p = 0; p < kPages; ++p) {
    Json data = Json::array();
    for (int i = p * kPage; i < (p + 1) * kPage; ++i) data.push_back(invoice(i));
    pages.push_back(Json{{"data", data},
                         {"cursor", std::to_string(p + 1)},
                         {"count", kPage},
                         {"has_more", p + 1 < kPages}}
                        .dump());
  }
  pages.push_back(R"({"data":[],"cursor":"","count":0})");
  server.on("GET", "/api/sync/pull", [&pages](const Recorded& r) {
    size_t page = r.param("since").empty() ? 0 : std::stoul(r.param("since"));
    return Reply{.body = pages[std::min(page, pages.size() - 1)]};
  });
}

// One page per call, each saved with its cursor before the call returns.
void BM_FirstPull100k(benchmark::State& state) {
  FakeServer server;
  std::vector<std::string> pages;
  servePullPages(server, pages);
  double rawMs = rawRecordsMs(kPullRecords);
  for (auto _ : state) {
    TempDir dir{"corb-bench-"};
    auto engine = openEngine(dir / "sync.db", server.url() + "/api");
    auto started = Clock::now();
    while (true) {
      auto pulled = engine->Pull("invoices");
      if (pulled.err) throw std::runtime_error(pulled.err.message());
      if (pulled.value == 0) break;
    }
    report(state, std::chrono::duration<double, std::milli>(Clock::now() - started).count(), rawMs,
           kPullRecords);
  }
}
BENCHMARK(BM_FirstPull100k)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The first pull as a sync makes it: the model's pages one after another to the end.
void BM_FirstPullAll100k(benchmark::State& state) {
  FakeServer server;
  std::vector<std::string> pages;
  servePullPages(server, pages);
  double rawMs = rawRecordsMs(kPullRecords);
  for (auto _ : state) {
    TempDir dir{"corb-bench-"};
    auto engine = openEngine(dir / "sync.db", server.url() + "/api");
    auto started = Clock::now();
    if (corb::Error err = engine->PullAll({"invoices"})) throw std::runtime_error(err.message());
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    auto db = corb::sql::Db::open(dir / "sync.db").value;
    if (db->queryInt("SELECT COUNT(*) FROM sync_records").value != kPullRecords)
      throw std::runtime_error("pull all: records missing");
    report(state, ms, rawMs, kPullRecords);
  }
}
BENCHMARK(BM_FirstPullAll100k)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// What settling an accepted push writes, made by plain SQLite: each outbox row deleted and its
// record given the new version, `batch` rows to a transaction. Outbox ids count from 1 in the
// order the rows were seeded.
double rawSettleMs(int rows, int batch) {
  return rawWritesMs(
      rows,
      [](corb::sql::Conn& c, int i) -> corb::Error {
        if (corb::Error e = c.exec("DELETE FROM sync_outbox WHERE id = ?", {int64_t(i) + 1}))
          return e;
        return c.exec(
            "UPDATE sync_records SET version = 2, updated_at = ? WHERE model = ? AND id = ?",
            {1714555900, "invoices", entityId(i)});
      },
      batch, [rows](const std::string& path) { seedWaitingUpdates(path, rows); });
}

// Counters beside the usual ones: the push's own writes by plain SQLite in one transaction
// (raw_settle_ms) and in the push's batches, one transaction each (raw_batches_ms).
void BM_Push10k(benchmark::State& state) {
  constexpr int kChanges = 10000;
  FakeServer server;
  server.on("POST", "/api/sync/push", [](const Recorded& r) {
    size_t n = 0;
    for (size_t at = r.body.find("\"op\":"); at != std::string::npos;
         at = r.body.find("\"op\":", at + 1))
      ++n;
    std::string body = "{\"results\":[";
    for (size_t i = 0; i < n; ++i)
      body += i ? ",{\"ok\":true,\"new_version\":2}" : "{\"ok\":true,\"new_version\":2}";
    return Reply{.body = body + "]}"};
  });
  double rawMs = rawOutboxMs(kChanges);
  double rawSettle = rawSettleMs(kChanges, kChanges);
  double rawBatches = rawSettleMs(kChanges, int(corb::sync::kPushBatchSize));
  for (auto _ : state) {
    TempDir dir{"corb-bench-"};
    auto engine = openEngine(dir / "sync.db", server.url() + "/api");
    seedWaitingUpdates(dir / "sync.db", kChanges);
    auto started = Clock::now();
    auto pushed = engine->Push();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (pushed.err || pushed.value.pushed != kChanges)
      throw std::runtime_error("push: " + pushed.err.message());
    report(state, ms, rawMs, kChanges);
    state.counters["raw_settle_ms"] = rawSettle;
    state.counters["ratio_settle"] = ms / rawSettle;
    state.counters["raw_batches_ms"] = rawBatches;
    state.counters["ratio_batches"] = ms / rawBatches;
  }
}
BENCHMARK(BM_Push10k)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LocalList10k(benchmark::State& state) {
  constexpr int kRecords = 10000;
  TempDir dir{"corb-bench-"};
  auto engine = openEngine(dir / "sync.db", "http://127.0.0.1:1/api");
  {
    auto db = corb::sql::Db::open(dir / "sync.db").value;
    (void)db->transaction([&](corb::sql::Conn& c) -> corb::Error {
      for (int i = 0; i < kRecords; ++i) {
        std::string data = invoice(i).dump();
        (void)c.exec("INSERT INTO sync_records VALUES (?, ?, ?, 1, ?, 0)",
                     {"invoices", entityId(i), corb::sql::Blob{data}, 1714555800 + i});
      }
      return {};
    });
  }
  double rawMs = rawRecordsMs(kRecords);
  // Reading the same rows' bytes without parsing them, for comparison.
  auto db = corb::sql::Db::open(dir / "sync.db").value;
  auto readStarted = Clock::now();
  size_t bytes = 0;
  (void)db->query(
      "SELECT data FROM sync_records WHERE model = ? AND deleted = ? "
      "ORDER BY updated_at desc",
      {"invoices", false}, [&](const corb::sql::Row& r) { bytes += r.view(0).size(); });
  double rawReadMs = std::chrono::duration<double, std::milli>(Clock::now() - readStarted).count();
  benchmark::DoNotOptimize(bytes);
  for (auto _ : state) {
    // The text form is what the bridge hands to the page.
    auto started = Clock::now();
    auto list = engine->LocalListText("invoices");
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (list.err || list.value.size() < bytes) throw std::runtime_error("list");
    report(state, ms, rawMs, kRecords);
    state.counters["raw_read_ms"] = rawReadMs;
    state.counters["ratio_read"] = ms / rawReadMs;
  }
}
BENCHMARK(BM_LocalList10k)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_LocalCreate10k(benchmark::State& state) {
  constexpr int kRecords = 10000;
  double rawMs = rawCreatesMs(kRecords, false);
  // The floor for durable one-by-one writes: each row pair in a transaction of its own.
  double rawEachMs = rawCreatesMs(kRecords, true);
  std::vector<Json> records;
  for (int i = 0; i < kRecords; ++i) records.push_back(invoice(i));
  for (auto _ : state) {
    TempDir dir{"corb-bench-"};
    auto engine = openEngine(dir / "sync.db", "http://127.0.0.1:1/api");
    auto started = Clock::now();
    for (int i = 0; i < kRecords; ++i) {
      if (corb::Error err = engine->LocalCreate("invoices", "", records[size_t(i)]))
        throw std::runtime_error(err.message());
    }
    report(state, std::chrono::duration<double, std::milli>(Clock::now() - started).count(), rawMs,
           kRecords);
    state.counters["raw_each_ms"] = rawEachMs;
  }
}
BENCHMARK(BM_LocalCreate10k)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_QueueAndFlush1k(benchmark::State& state) {
  constexpr int kCommands = 1000;
  FakeServer server;
  server.on("POST", "/api/v1/invoices", Reply{.status = 201, .body = R"({"data":{"id":"x"}})"});
  auto bodies = invoiceTexts(kCommands);
  double rawMs = rawInsertMs(kCommands, [&](corb::sql::Conn& c, int i) {
    return c.exec(
        "INSERT INTO sync_commands (id, seq, method, path, body, parent_id, kind, label, "
        "status, error, attempts, result_id, created_at, done_at) "
        "VALUES (?, ?, 'POST', '/invoices', ?, '', 'invoices', 'Invoice', 'pending', '', 0, '', "
        "1714555800, 0)",
        {entityId(i), i + 1, corb::sql::Blob{bodies[size_t(i)]}});
  });
  std::vector<corb::sync::CommandInput> inputs;
  for (int i = 0; i < kCommands; ++i)
    inputs.push_back({.id = "",
                      .method = "POST",
                      .path = "/invoices",
                      .body = invoice(i),
                      .kind = "invoices",
                      .label = "Invoice"});
  // The same requests sent one after another without the engine: what the flush can't beat.
  std::vector<std::string> commandIds;
  for (int i = 0; i < kCommands; ++i) commandIds.push_back(entityId(i));
  corb::http::Client client(corb::http::ClientOptions{.timeout = std::chrono::seconds(30)});
  auto aloneStarted = Clock::now();
  for (int i = 0; i < kCommands; ++i) {
    auto answer =
        client.send(corb::http::Request{.method = "POST",
                                        .url = server.url() + "/api/v1/invoices",
                                        .headers = {{"Content-Type", "application/json"},
                                                    {"X-Command-Id", commandIds[size_t(i)]},
                                                    {"Authorization", "Bearer token"}},
                                        .body = bodies[size_t(i)]});
    if (!answer.ok() || answer.value.status != 201) throw std::runtime_error("request alone");
  }
  double aloneMs = std::chrono::duration<double, std::milli>(Clock::now() - aloneStarted).count();
  for (auto _ : state) {
    TempDir dir{"corb-bench-"};
    auto engine = openEngine(dir / "sync.db", server.url() + "/api");
    auto started = Clock::now();
    auto queued = engine->QueueCommands(inputs);
    auto queuedAt = Clock::now();
    auto flushed = engine->FlushCommands();
    auto done = Clock::now();
    if (queued.err || flushed.err || flushed.value.applied != kCommands)
      throw std::runtime_error("queue/flush");
    report(state, std::chrono::duration<double, std::milli>(done - started).count(), rawMs,
           kCommands);
    state.counters["queue_ms"] =
        std::chrono::duration<double, std::milli>(queuedAt - started).count();
    double flushMs = std::chrono::duration<double, std::milli>(done - queuedAt).count();
    state.counters["flush_ms"] = flushMs;
    state.counters["requests_ms"] = aloneMs;
    state.counters["ratio_requests"] = flushMs / aloneMs;
  }
}
BENCHMARK(BM_QueueAndFlush1k)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
