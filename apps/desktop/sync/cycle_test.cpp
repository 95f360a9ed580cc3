// The sync cycle, its status and the auto-sync worker.
#include <future>
#include <regex>

#include "state.h"
#include "testing/engine_fixture.h"

namespace corb::sync::testing {
namespace {

using namespace std::chrono_literals;

// Fixture for the cycle tests. It hands the engine a model list through StartAutoSync, scripts the
// server's replies and leaves the worker's health probes out of the traffic a test inspects.
class CycleTest : public EngineTest {
 protected:
  // Gives the engine its list of models the way the host does, without leaving a worker.
  void useModels(const std::vector<std::string>& models) {
    // A 503 here counts as an unreachable server, so if the worker gets as far as its first pass,
    // that pass ends after the probe and sends no pull or push.
    server_->on("GET", "/api/health", Reply{.status = 503});
    engine_->StartAutoSync(models, std::chrono::hours(1));
    // Stopping fires and drops the stop signal but keeps syncModels, so SyncNow and Status still
    // see the list and a later StartAutoSync may start a new worker.
    engine_->StopAutoSync();
  }
  // Gives the engine its list of models through a worker that has made its first probe, found
  // no server and sleeps for an hour, so no pass of its own runs beside the test.
  void useModelsWithAnIdleWorker(const std::vector<std::string>& models) {
    server_->on("GET", "/api/health", Reply{.status = 503});
    // Earlier probes are forgotten first, so the count awaited below can only be reached by this
    // worker's own probe.
    server_->clearRequests();
    // Once the probe has failed, the loop takes its deadline from the back-off, 5 seconds after a
    // first failure, and not from the interval. A wake ends that wait early.
    engine_->StartAutoSync(models, std::chrono::hours(1));
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_TRUE(waitFor([&] { return server_->count("GET", "/api/health") >= 1; }));
  }
  // Requests other than the worker's probes.
  std::vector<Recorded> traffic() {
    std::vector<Recorded> out;
    for (auto& r : server_->requests())
      if (r.path != "/api/health") out.push_back(r);
    return out;
  }
  // Polls every 5 ms and gives up after the limit, so a condition that never comes true fails the
  // test instead of hanging it. The condition is checked before the clock, so one that already
  // holds returns without sleeping.
  static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  // The count is independent of the empty data array, so a test can check how counts are added up
  // without storing any records. Without has_more the pull ends after this one page.
  void answerPullsWithCount(int64_t count) {
    server_->on(
        "GET", "/api/sync/pull",
        Reply{.body = Json{{"data", Json::array()}, {"cursor", ""}, {"count", count}}.dump()});
  }
};

// Json keeps members in insertion order, so comparing these keys checks their order in the output
// as well as which are present.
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
  // The rejected command sits between two that succeed, which shows that a rejection does not stop
  // the rest of the queue from being sent.
  server_->on("POST", "/api/v1/two", Reply{.status = 409, .body = R"({"message":"taken"})"});
  server_->on("POST", "/api/v1/three", Reply{.status = 200});

  SyncResult result = engine_->Sync({"a", "b"});
  // Two models at 2 each give 4. The second round of pulls, made by flushAndRefresh, would bring
  // it to 8 if it were counted.
  EXPECT_EQ(result.pulled, 4);  // only the first pulls count
  EXPECT_EQ(result.pushed, 3);  // one change and two commands
  EXPECT_EQ(result.conflicts, 0);
  // A rejected command is added to the result's errors directly, as one line with the number of
  // rejections, and does not make the run count as failed.
  EXPECT_EQ(result.errors, (std::vector<std::string>{
                               "1 queued document change(s) were rejected; see Queued documents"}));
  // No worker was started, so the full request list holds no probes and can be compared as it is.
  std::vector<std::string> order;
  for (const auto& r : server_->requests())
    order.push_back(r.path == "/api/sync/pull" ? "pull " + r.param("model") : r.path);
  EXPECT_EQ(order, (std::vector<std::string>{"pull a", "pull b", "/api/sync/push", "/api/v1/one",
                                             "/api/v1/two", "/api/v1/three", "pull a", "pull b"}));
  // Either Z or a numeric offset is accepted, so the check holds in whatever time zone the machine
  // uses.
  std::regex localTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");
  EXPECT_TRUE(std::regex_match(result.startedAt, localTime)) << result.startedAt;
  EXPECT_TRUE(std::regex_match(result.finishedAt, localTime)) << result.finishedAt;
  EXPECT_EQ(keysOf(toJson(result)),
            (std::vector<std::string>{"pushed", "pulled", "conflicts", "errors", "started_at",
                                      "finished_at"}));
}

TEST_F(CycleTest, AFlushThatAppliesNothingDoesNotPullAgain) {
  answerPullsWithCount(0);
  // Nothing is queued, so the run makes one pull per model and no push request at all. With no
  // command applied, flushAndRefresh skips its second round.
  SyncResult result = engine_->Sync({"a", "b"});
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(server_->count("GET", "/api/sync/pull"), 2u);
  EXPECT_EQ(server_->count("POST", "/api/sync/push"), 0u);
  EXPECT_EQ(keysOf(toJson(result)), (std::vector<std::string>{"pushed", "pulled", "conflicts",
                                                              "started_at", "finished_at"}));
}

TEST_F(CycleTest, SyncNowWithTheServerDownReportsEveryStepAndStillCountsAsASync) {
  useModels({"a", "b"});
  // The change and the command give the push and the flush something to send. With an empty outbox
  // the push would make no request and so report no error.
  ASSERT_FALSE(engine_->LocalDelete("items", "x"));
  ASSERT_FALSE(engine_->QueueCommands({{.id = "c1", .method = "POST", .path = "/one"}}).err);
  server_->stop();
  auto result = engine_->SyncNow();
  ASSERT_FALSE(result.err);
  const auto& errors = result.value.errors;
  // A failing step does not end the run: two pulls, the push and the document flush each add their
  // own error, in that order.
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_TRUE(errors[0].starts_with("pull a: ")) << errors[0];
  EXPECT_TRUE(errors[1].starts_with("pull b: ")) << errors[1];
  EXPECT_TRUE(errors[2].starts_with("push: ")) << errors[2];
  EXPECT_TRUE(errors[3].starts_with("documents: ")) << errors[3];
  // SyncNow sets lastSync and clears lastErr whatever the run returned. The failures are found in
  // last_errors instead.
  Json status = toJson(engine_->Status());
  EXPECT_TRUE(status.contains("last_sync"));
  EXPECT_FALSE(status.contains("last_error"));
}

TEST_F(CycleTest, SyncNowInOfflineModeFailsWithoutTraffic) {
  useModels({"a"});
  ASSERT_FALSE(engine_->SetForceOffline(true));
  EXPECT_EQ(engine_->SyncNow().err.message(), "offline mode is on");
  // traffic() is used because the short-lived worker in useModels may have sent a probe. SyncNow
  // itself returns before runSync.
  EXPECT_TRUE(traffic().empty());
  EXPECT_FALSE(toJson(engine_->Status()).contains("last_sync"));
}

TEST_F(CycleTest, StatusBeforeAnyPassHasOnlyTheAlwaysPresentMembersAndTheDeviceId) {
  // With no model list, tables and never_pulled stay out, and the progress members go with
  // never_pulled.
  Json status = toJson(engine_->Status());
  EXPECT_EQ(keysOf(status),
            (std::vector<std::string>{"reachable", "force_offline", "auto_sync", "syncing",
                                      "pending", "queued_docs", "rejected_docs", "device_id",
                                      "refused", "last_run_failed", "needs_sign_in"}));
  EXPECT_EQ(status["reachable"], false);
  // The setting was never written, and only a stored "0" turns automatic sync off.
  EXPECT_EQ(status["auto_sync"], true);
  EXPECT_EQ(status["pending"], 0);
  EXPECT_EQ(status["device_id"], engine_->DeviceID());
}

TEST_F(CycleTest, ARunFailsOnAStepErrorButNotOnARefusal) {
  struct Case {
    std::string name;
    Reply pull;
    Reply push;
    // Expected lastRunFailed. A 403 still appears in the result's errors but is not a failure of
    // the run, and a refused change arrives inside a successful push reply.
    bool failed;
    std::vector<std::string> lastErrors;
  };
  const Reply emptyPull{.body = R"({"data":[],"cursor":"","count":0})"};
  const std::vector<Case> cases = {
      {"all well",
       emptyPull,
       Reply{.body = R"({"results":[{"ok":true,"new_version":1}]})"},
       false,
       {}},
      {"a refused change",
       emptyPull,
       Reply{.body = R"({"results":[{"ok":false,"code":"VALIDATION_ERROR","message":"no"}]})"},
       false,
       {}},
      {"a table this role may not read",
       Reply{.status = 403, .body = "forbidden"},
       Reply{.body = R"({"results":[{"ok":true,"new_version":1}]})"},
       false,
       {}},
      {"a failing pull",
       Reply{.status = 500, .body = "down"},
       Reply{.body = R"({"results":[{"ok":true,"new_version":1}]})"},
       true,
       {"pull a: api /api/sync/pull: 500: down"}},
      {"a failing push",
       emptyPull,
       Reply{.status = 502, .body = "gateway"},
       true,
       {"push: api /api/sync/push: 502: gateway"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A change that was not accepted can still be in the outbox, so it is emptied to give each
    // case exactly one change, matching the single entry in the scripted results.
    exec("DELETE FROM sync_outbox");
    ASSERT_FALSE(engine_->LocalDelete("items", "x"));
    server_->on("GET", "/api/sync/pull", c.pull);
    server_->on("POST", "/api/sync/push", c.push);
    (void)engine_->Sync({"a"});
    // finishRun replaces both the flag and the error list on each run, so nothing carries over
    // from the case before.
    SyncStatus status = engine_->Status();
    EXPECT_EQ(status.lastRunFailed, c.failed);
    EXPECT_EQ(status.lastErrors, c.lastErrors);
    Json json = toJson(status);
    EXPECT_EQ(json["last_run_failed"], c.failed);
    EXPECT_EQ(json.contains("last_errors"), !c.lastErrors.empty());
  }
}

TEST(Backoff, FiveSecondsDoublingToFiveMinutes) {
  // Pairs of failed passes and seconds. The sixth gives 5 * 32 = 160; the seventh would give 320
  // and is cut to 300. Doubling stops once the limit is reached, so 500 failures cannot overflow.
  const std::vector<std::pair<int64_t, int64_t>> cases = {
      {0, 0}, {1, 5}, {2, 10}, {3, 20}, {4, 40}, {5, 80}, {6, 160}, {7, 300}, {8, 300}, {500, 300}};
  for (auto [failures, seconds] : cases)
    EXPECT_EQ(backoffDelay(failures).count(), seconds) << failures << " failures";
}

TEST_F(CycleTest, AfterAFailedPassTheWorkerBacksOffButSyncNowRunsAtOnce) {
  server_->on("GET", "/api/health", Reply{.status = 503});
  answerPullsWithCount(0);
  engine_->StartAutoSync({"a"}, 10ms);
  ASSERT_TRUE(waitFor([&] { return engine_->Status().lastRunFailed; }));
  SyncStatus status = engine_->Status();
  EXPECT_EQ(status.lastErrors, std::vector<std::string>{"server not reachable"});
  std::regex localTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");
  EXPECT_TRUE(std::regex_match(status.nextAttempt, localTime)) << status.nextAttempt;
  // Five seconds of back-off, not a pass every 10 ms.
  std::this_thread::sleep_for(200ms);
  // Exactly one probe: the failed first pass set a 5 second wait that overrides the 10 ms
  // interval.
  EXPECT_EQ(server_->count("GET", "/api/health"), 1u);

  // SyncNow neither probes nor looks at the back-off, so it succeeds although the health reply is
  // still 503.
  auto result = engine_->SyncNow();
  ASSERT_FALSE(result.err);
  EXPECT_TRUE(result.value.errors.empty());
  // Stopped before the status is read, so that no later probe, still answered with 503, marks the
  // last run as failed again.
  engine_->StopAutoSync();
  Json json = toJson(engine_->Status());
  EXPECT_EQ(json["last_run_failed"], false);
  EXPECT_FALSE(json.contains("last_errors"));
  // A run without failures resets failedPasses in finishRun, whoever started it, and next_attempt
  // is only reported while that count is above zero.
  EXPECT_FALSE(json.contains("next_attempt"));
}

TEST_F(CycleTest, TheFirstDownloadShowsProgressUntilEveryTableWasPulledToTheEnd) {
  useModels({"a", "b"});
  Json status = toJson(engine_->Status());
  EXPECT_EQ(status["never_pulled"], Json::array({"a", "b"}));
  EXPECT_EQ(status["downloaded"], 0);
  EXPECT_FALSE(status.contains("download_total"));

  // Model "b" is empty. Model "a" has three records on two pages, and total is what remains from
  // the given cursor: 3 at the start, 1 after the first page.
  server_->on("GET", "/api/sync/pull", [](const Recorded& r) {
    if (r.param("model") == "b") return Reply{.body = R"({"data":[],"cursor":"","count":0})"};
    if (r.param("since").empty()) {
      return Reply{.body = R"({"data":[{"id":"1"},{"id":"2"}],"cursor":"2","count":2,)"
                           R"("has_more":true,"total":3})"};
    }
    return Reply{.body = R"({"data":[{"id":"3"}],"cursor":"3","count":1,"has_more":false,)"
                         R"("total":1})"};
  });
  ASSERT_FALSE(engine_->Pull("a").err);  // one page only
  status = toJson(engine_->Status());
  EXPECT_EQ(status["never_pulled"], Json::array({"a", "b"}));
  // Two of three records are in, yet "a" still counts as never pulled, because a model leaves that
  // list only when its last page has been reached.
  EXPECT_EQ(status["downloaded"], 2);
  EXPECT_EQ(status["download_total"], 3);

  SyncResult result = engine_->Sync({"a", "b"});  // pulls "a" on to its end
  // The run resumes from the stored cursor "2", so it brings in only record 3 from "a" and nothing
  // from "b".
  EXPECT_EQ(result.pulled, 1);
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM sync_records WHERE model = 'a'"), 3);
  status = toJson(engine_->Status());
  EXPECT_FALSE(status.contains("never_pulled"));
  EXPECT_FALSE(status.contains("downloaded"));
  EXPECT_FALSE(status.contains("download_total"));

  reopen();  // remembered across restarts
  // never_pulled is worked out from the model list, so with an empty list the check below would
  // pass without proving anything.
  useModels({"a", "b"});
  EXPECT_FALSE(toJson(engine_->Status()).contains("never_pulled"));
}

TEST_F(CycleTest, APullGoesOnPageAfterPageWithinOneRun) {
  server_->on("GET", "/api/sync/pull", [](const Recorded& r) {
    // A missing cursor counts as 0, so the pages carry ids 1, 2 and 3, and the request with
    // since=2 is the first to answer has_more false.
    int64_t since = r.param("since").empty() ? 0 : std::stoll(r.param("since"));
    bool more = since < 2;
    Json page = {{"data", Json::array({{{"id", std::to_string(since + 1)}}})},
                 {"cursor", std::to_string(since + 1)},
                 {"count", 1},
                 {"has_more", more}};
    return Reply{.body = page.dump()};
  });
  SyncResult result = engine_->Sync({"a"});
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(result.pulled, 3);
  std::vector<std::string> sinces;
  for (const auto& r : server_->requests("GET", "/api/sync/pull"))
    sinces.push_back(r.param("since"));
  // Each request carries the cursor returned by the page before it.
  EXPECT_EQ(sinces, (std::vector<std::string>{"", "1", "2"}));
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
  // Two outbox rows, the conflicting one included, plus the one command still pending. The
  // rejected command is counted only in rejectedDocs.
  EXPECT_EQ(status.pending, 3);
  EXPECT_EQ(status.queuedDocs, 1);
  EXPECT_EQ(status.rejectedDocs, 1);
}

TEST_F(CycleTest, TheWorkerSyncsAtOnceAndThenEveryPeriod) {
  server_->on("GET", "/api/health", Reply{.body = "ok"});
  answerPullsWithCount(0);
  engine_->StartAutoSync({"a", "b"}, 50ms);
  engine_->StartAutoSync({"other"}, 10ms);  // already running: ignored
  // One probe comes from the immediate first pass and two from later periods. Passes run one after
  // another on a single thread, so by the third probe the first two have finished and last_sync is
  // set.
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
  // The pause before this count lets a pass that was under way at the stop finish, so the second
  // pause measures only what should be silence.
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
  // lastErr is written at the end of a pull-only pass, so once it shows, the pass has made all its
  // requests.
  ASSERT_TRUE(waitFor([&] { return engine_->Status().lastError != ""; }));
  engine_->StopAutoSync();
  SyncStatus status = engine_->Status();
  // The message has no "pull a: " prefix, because this path reports the error of pullAll directly
  // and not through runSync.
  EXPECT_EQ(status.lastError, "api /api/sync/pull: 500: down");
  EXPECT_EQ(status.lastSync, "");
  EXPECT_FALSE(status.autoSync);
  EXPECT_EQ(server_->count("POST", "/api/sync/push"), 0u);
  EXPECT_EQ(server_->count("POST", "/api/v1/one"), 0u);
}

TEST_F(CycleTest, InOfflineModeTheWorkerOnlyProbes) {
  ASSERT_FALSE(engine_->SetForceOffline(true));
  // A 404 still proves that a server answered, so it counts as reachable, unlike the 503 used
  // elsewhere.
  server_->on("GET", "/api/health", Reply{.status = 404});
  engine_->StartAutoSync({"a"}, std::chrono::hours(1));
  // tick stores the probe's result before it checks offline mode, which is why the status can show
  // a reachable server while nothing is synced.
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
  // Sync runs on another thread because it cannot return until the gate opens, and the status has
  // to be read while the pull is held.
  auto running = std::async(std::launch::async, [this] { return engine_->Sync({"a"}); });
  gate->waitForWaiters(1);
  EXPECT_TRUE(engine_->Status().syncing);
  gate->open();
  running.get();
  EXPECT_FALSE(engine_->Status().syncing);
}

// Leaving offline mode catches up at once, with a pass of the worker's kind: a full sync, or
// pulls only while automatic sync is off.
TEST_F(CycleTest, LeavingOfflineModeCatchesUpAtOnceUnderTheWorkersRule) {
  for (bool autoSync : {true, false}) {
    SCOPED_TRACE(autoSync ? "auto-sync on" : "auto-sync off");
    // Each turn starts with a fresh engine whose lastSync is empty; otherwise the wait below could
    // be met by the previous turn's pass.
    reopen();
    useModelsWithAnIdleWorker({"a", "b"});
    server_->on("GET", "/api/health", Reply{.body = "ok"});
    answerPullsWithCount(0);
    acceptPushes();
    ASSERT_FALSE(engine_->SetAutoSync(autoSync));
    ASSERT_FALSE(engine_->SetForceOffline(true));
    ASSERT_FALSE(engine_->LocalDelete("items", "x"));
    // Cleared while the worker is still waiting, so the requests seen afterwards belong to the
    // pass that the wake starts.
    server_->clearRequests();

    // The setting is stored before the worker is woken, so the pass already finds offline mode
    // off. The wake also cuts short the back-off left by the failed first probe.
    ASSERT_FALSE(engine_->SetForceOffline(false));
    // lastSync is set as the last step of a pass, so all of its requests have been recorded by
    // then.
    ASSERT_TRUE(waitFor([&] { return engine_->Status().lastSync != ""; }));
    std::vector<std::string> seen;
    for (const auto& r : traffic())
      seen.push_back(r.path == "/api/sync/pull" ? "pull " + r.param("model") : r.path);
    if (autoSync) {
      // No commands are queued, so nothing is applied and no second round of pulls follows the
      // push.
      EXPECT_EQ(seen, (std::vector<std::string>{"pull a", "pull b", "/api/sync/push"}));
      EXPECT_TRUE(outbox().empty());
    } else {
      EXPECT_EQ(seen, (std::vector<std::string>{"pull a", "pull b"}));
      // A pull-only pass leaves the local change waiting in the outbox.
      EXPECT_EQ(outbox().size(), 1u);
    }
    EXPECT_TRUE(engine_->Status().reachable);
  }
}

// The catch-up runs on a thread the engine owns: an engine going away waits for the pass in
// progress to end instead of leaving it to work on freed state.
TEST_F(CycleTest, TheEngineJoinsItsCatchUpWhenItGoes) {
  useModelsWithAnIdleWorker({"a"});
  server_->on("GET", "/api/health", Reply{.body = "ok"});
  answerPullsWithCount(0);
  auto gate = std::make_shared<Gate>();
  // Holding the push reply keeps the pass in the middle of its work while the engine is being
  // destroyed.
  server_->on("POST", "/api/sync/push", [gate](const Recorded&) {
    gate->wait();
    return Reply{.body = R"({"results":[{"ok":true,"new_version":1}]})"};
  });
  ASSERT_FALSE(engine_->SetForceOffline(true));
  ASSERT_FALSE(engine_->LocalDelete("items", "x"));
  ASSERT_FALSE(engine_->SetForceOffline(false));
  gate->waitForWaiters(1);  // the catch-up is pushing

  // Destroying the engine waits for its worker, which is held at the gate, so doing it on this
  // thread would block before the gate could be opened.
  auto closing = std::async(std::launch::async, [this] { engine_.reset(); });
  gate->open();
  closing.get();
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM sync_outbox"), 0);  // the pass ended and settled
}

}  // namespace
}  // namespace corb::sync::testing
