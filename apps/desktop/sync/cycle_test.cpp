// The sync cycle, its status and the auto-sync worker.
#include <future>
#include <regex>

#include "testing/engine_fixture.h"

namespace corb::sync::testing {
namespace {

using namespace std::chrono_literals;

class CycleTest : public EngineTest {
 protected:
  // Gives the engine its list of models the way the host does, without leaving a worker.
  void useModels(const std::vector<std::string>& models) {
    server_->on("GET", "/api/health", Reply{.status = 503});
    engine_->StartAutoSync(models, std::chrono::hours(1));
    engine_->StopAutoSync();
  }
  // Requests other than the worker's probes.
  std::vector<Recorded> traffic() {
    std::vector<Recorded> out;
    for (auto& r : server_->requests())
      if (r.path != "/api/health") out.push_back(r);
    return out;
  }
  static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  void answerPullsWithCount(int64_t count) {
    server_->on(
        "GET", "/api/sync/pull",
        Reply{.body = Json{{"data", Json::array()}, {"cursor", ""}, {"count", count}}.dump()});
  }
};

std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

TEST_F(CycleTest, ARunPullsPushesFlushesAndPullsAgainAfterAppliedCommands) {
  answerPullsWithCount(2);
  acceptPushes();
  ASSERT_FALSE(engine_->LocalDelete("items", "x"));
  ASSERT_FALSE(engine_
                   ->QueueCommands({{.id = "c1", .method = "POST", .path = "/one"},
                                    {.id = "c2", .method = "POST", .path = "/two"},
                                    {.id = "c3", .method = "POST", .path = "/three"}})
                   .err);
  server_->on("POST", "/api/v1/one", Reply{.status = 201, .body = R"({"data":{"id":"1"}})"});
  server_->on("POST", "/api/v1/two", Reply{.status = 409, .body = R"({"message":"taken"})"});
  server_->on("POST", "/api/v1/three", Reply{.status = 200});

  SyncResult result = engine_->Sync({"a", "b"});
  EXPECT_EQ(result.pulled, 4);  // only the first pulls count
  EXPECT_EQ(result.pushed, 3);  // one change and two commands
  EXPECT_EQ(result.conflicts, 0);
  EXPECT_EQ(result.errors, (std::vector<std::string>{
                               "1 queued document change(s) were rejected; see Queued documents"}));
  std::vector<std::string> order;
  for (const auto& r : server_->requests())
    order.push_back(r.path == "/api/sync/pull" ? "pull " + r.param("model") : r.path);
  EXPECT_EQ(order, (std::vector<std::string>{"pull a", "pull b", "/api/sync/push", "/api/v1/one",
                                             "/api/v1/two", "/api/v1/three", "pull a", "pull b"}));
  std::regex localTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");
  EXPECT_TRUE(std::regex_match(result.startedAt, localTime)) << result.startedAt;
  EXPECT_TRUE(std::regex_match(result.finishedAt, localTime)) << result.finishedAt;
  EXPECT_EQ(keysOf(toJson(result)),
            (std::vector<std::string>{"pushed", "pulled", "conflicts", "errors", "started_at",
                                      "finished_at"}));
}

TEST_F(CycleTest, AFlushThatAppliesNothingDoesNotPullAgain) {
  answerPullsWithCount(0);
  SyncResult result = engine_->Sync({"a", "b"});
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(server_->count("GET", "/api/sync/pull"), 2u);
  EXPECT_EQ(server_->count("POST", "/api/sync/push"), 0u);
  EXPECT_EQ(keysOf(toJson(result)), (std::vector<std::string>{"pushed", "pulled", "conflicts",
                                                              "started_at", "finished_at"}));
}

TEST_F(CycleTest, SyncNowWithTheServerDownReportsEveryStepAndStillCountsAsASync) {
  useModels({"a", "b"});
  ASSERT_FALSE(engine_->LocalDelete("items", "x"));
  ASSERT_FALSE(engine_->QueueCommands({{.id = "c1", .method = "POST", .path = "/one"}}).err);
  server_->stop();
  auto result = engine_->SyncNow();
  ASSERT_FALSE(result.err);
  const auto& errors = result.value.errors;
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_TRUE(errors[0].starts_with("pull a: ")) << errors[0];
  EXPECT_TRUE(errors[1].starts_with("pull b: ")) << errors[1];
  EXPECT_TRUE(errors[2].starts_with("push: ")) << errors[2];
  EXPECT_TRUE(errors[3].starts_with("documents: ")) << errors[3];
  Json status = toJson(engine_->Status());
  EXPECT_TRUE(status.contains("last_sync"));
  EXPECT_FALSE(status.contains("last_error"));
}

TEST_F(CycleTest, SyncNowInOfflineModeFailsWithoutTraffic) {
  useModels({"a"});
  ASSERT_FALSE(engine_->SetForceOffline(true));
  EXPECT_EQ(engine_->SyncNow().err.message(), "offline mode is on");
  EXPECT_TRUE(traffic().empty());
  EXPECT_FALSE(toJson(engine_->Status()).contains("last_sync"));
}

TEST_F(CycleTest, StatusBeforeAnyPassHasOnlyTheRequiredMembersAndTheDeviceId) {
  Json status = toJson(engine_->Status());
  EXPECT_EQ(keysOf(status),
            (std::vector<std::string>{"reachable", "force_offline", "auto_sync", "syncing",
                                      "pending", "queued_docs", "rejected_docs", "device_id"}));
  EXPECT_EQ(status["reachable"], false);
  EXPECT_EQ(status["auto_sync"], true);
  EXPECT_EQ(status["pending"], 0);
  EXPECT_EQ(status["device_id"], engine_->DeviceID());
}

TEST_F(CycleTest, PendingCountsOutboxRowsAndPendingCommandsOnly) {
  ASSERT_FALSE(engine_->LocalDelete("items", "x"));
  ASSERT_FALSE(engine_->LocalDelete("items", "y"));
  exec("UPDATE sync_outbox SET has_conflict = 1 WHERE entity_id = 'y'");
  ASSERT_FALSE(engine_
                   ->QueueCommands({{.id = "c1", .method = "POST", .path = "/one"},
                                    {.id = "c2", .method = "POST", .path = "/two"}})
                   .err);
  exec("UPDATE sync_commands SET status = 'rejected' WHERE id = 'c2'");
  SyncStatus status = engine_->Status();
  EXPECT_EQ(status.pending, 3);
  EXPECT_EQ(status.queuedDocs, 1);
  EXPECT_EQ(status.rejectedDocs, 1);
}

TEST_F(CycleTest, TheWorkerSyncsAtOnceAndThenEveryPeriod) {
  server_->on("GET", "/api/health", Reply{.body = "ok"});
  answerPullsWithCount(0);
  engine_->StartAutoSync({"a", "b"}, 50ms);
  engine_->StartAutoSync({"other"}, 10ms);  // already running: ignored
  ASSERT_TRUE(waitFor([&] { return server_->count("GET", "/api/health") >= 3; }));
  ASSERT_TRUE(waitFor([&] { return engine_->Status().reachable; }));
  engine_->StopAutoSync();
  Json status = toJson(engine_->Status());
  EXPECT_EQ(status["tables"], Json::array({"a", "b"}));
  EXPECT_TRUE(status.contains("last_sync"));
  for (const auto& r : server_->requests("GET", "/api/sync/pull"))
    EXPECT_NE(r.param("model"), "other");

  // After a stop at most one more pass runs, then nothing.
  std::this_thread::sleep_for(200ms);
  size_t settled = server_->count("GET", "/api/health");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server_->count("GET", "/api/health"), settled);

  engine_->StartAutoSync({"c"}, std::chrono::hours(1));  // a new worker may start
  ASSERT_TRUE(waitFor([&] { return server_->count("GET", "/api/health") > settled; }));
  EXPECT_EQ(engine_->Status().tables, std::vector<std::string>{"c"});
}

TEST_F(CycleTest, WithAutoSyncOffTheWorkerOnlyPullsAndReportsPullFailures) {
  ASSERT_FALSE(engine_->SetAutoSync(false));
  ASSERT_FALSE(engine_->LocalDelete("items", "x"));
  ASSERT_FALSE(engine_->QueueCommands({{.id = "c1", .method = "POST", .path = "/one"}}).err);
  server_->on("GET", "/api/health", Reply{.body = "ok"});
  server_->on("GET", "/api/sync/pull", Reply{.status = 500, .body = "down"});
  engine_->StartAutoSync({"a"}, std::chrono::hours(1));
  ASSERT_TRUE(waitFor([&] { return engine_->Status().lastError != ""; }));
  engine_->StopAutoSync();
  SyncStatus status = engine_->Status();
  EXPECT_EQ(status.lastError, "api /api/sync/pull: 500: down");
  EXPECT_EQ(status.lastSync, "");
  EXPECT_FALSE(status.autoSync);
  EXPECT_EQ(server_->count("POST", "/api/sync/push"), 0u);
  EXPECT_EQ(server_->count("POST", "/api/v1/one"), 0u);
}

TEST_F(CycleTest, InOfflineModeTheWorkerOnlyProbes) {
  ASSERT_FALSE(engine_->SetForceOffline(true));
  server_->on("GET", "/api/health", Reply{.status = 404});
  engine_->StartAutoSync({"a"}, std::chrono::hours(1));
  ASSERT_TRUE(waitFor([&] { return engine_->Status().reachable; }));
  engine_->StopAutoSync();
  EXPECT_TRUE(traffic().empty());
  SyncStatus status = engine_->Status();
  EXPECT_TRUE(status.forceOffline);
  EXPECT_EQ(status.lastSync, "");
}

TEST_F(CycleTest, SyncingShowsWhileARunIsInProgress) {
  auto gate = std::make_shared<Gate>();
  server_->on("GET", "/api/sync/pull", [gate](const Recorded&) {
    gate->wait();
    return Reply{.body = R"({"data":[],"cursor":"","count":0})"};
  });
  auto running = std::async(std::launch::async, [this] { return engine_->Sync({"a"}); });
  gate->waitForWaiters(1);
  EXPECT_TRUE(engine_->Status().syncing);
  gate->open();
  running.get();
  EXPECT_FALSE(engine_->Status().syncing);
}

}  // namespace
}  // namespace corb::sync::testing
