// The engine-backed bridge methods through the harness, against the real engine on a store in
// a temporary folder and a loopback fake server: the host's own steps (auto-sync at start-up,
// the token source, the offline-mode task, the flush result, the result shapes).
#include <gtest/gtest.h>

#include "corb/base64.h"
#include "corb/models.h"
#include "corb/testing/temp_dir.h"
#include "testing/bridge_process.h"
#include "testing/host_server.h"

namespace corb::desktop::testing {
namespace {

// The tables the host syncs, in the order each pass pulls them.
const std::vector<std::string> kTables = corb::models::hostSyncedNames();

// Lists the model of each pull request in order of arrival. A table pulled twice appears twice, so
// a length of 14 means a full pass only when the requests were cleared beforehand.
std::vector<std::string> pulledModels(const std::vector<Recorded>& requests) {
  std::vector<std::string> models;
  for (const auto& r : requests)
    if (r.path == "/api/sync/pull") models.push_back(r.param("model"));
  return models;
}

size_t countPath(const std::vector<Recorded>& requests, const std::string& path) {
  size_t n = 0;
  // The comparison adds one for a match and zero otherwise.
  for (const auto& r : requests) n += r.path == path;
  return n;
}

// Keeps the members in the object's own order, so comparing the result also catches a reordered
// answer.
Json keysOf(const Json& object) {
  Json keys = Json::array();
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// Gives each test its own folder, fake server and harness process. SetUp waits until the first
// automatic pass is over and then clears the recorded requests, so a test starts from an idle
// engine and an empty log.
class EngineBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge = std::make_unique<BridgeProcess>(isolatedEnvironment(
        dir.path(),
        {{"VITE_API_URL", server.apiURL()}, {"CORBELLANE_KEYRING_PASSPHRASE", "test passphrase"}}));
    // Start-up opens the engine and starts auto-sync, whose first pass runs at once.
    ASSERT_TRUE(server.http.waitFor([](const auto& r) { return pulledModels(r).size() >= 14; }))
        << "the first automatic pass did not pull every table";
    // Saved before the log is cleared, because the first test checks the order of this pass.
    firstPass = pulledModels(server.http.requests());
    // Fourteen pull requests do not yet mean the pass has ended, so this waits for last_sync to
    // appear in the status: up to 400 tries of 25 ms, about ten seconds.
    for (int i = 0; i < 400 && !status().contains("last_sync"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(status().contains("last_sync")) << dumpJson(status());
    server.http.clearRequests();
  }

  // Uses EXPECT because ASSERT needs a function that returns void. After an error answer it
  // records the failure and returns null, so a later is_null check may still hold while the test
  // fails.
  Json call(const std::string& method, const Json& args = Json::array()) {
    Json answer = bridge->call(method, args);
    EXPECT_TRUE(answer.contains("result")) << method << ": " << dumpJson(answer);
    return answer.value("result", Json());
  }

  std::string callError(const std::string& method, const Json& args = Json::array()) {
    Json answer = bridge->call(method, args);
    EXPECT_TRUE(answer.contains("error")) << method << ": " << dumpJson(answer);
    return answer.value("error", std::string());
  }

  // Goes to the bridge directly, so an answer without a result gives {} and the polling in SetUp
  // records no failure.
  Json status() { return bridge->call("GetSyncStatus").value("result", Json::object()); }

  // Members are destroyed in reverse order: the bridge goes first, while its folder and server
  // still exist.
  corb::testing::TempDir dir;
  HostServer server;
  std::unique_ptr<BridgeProcess> bridge;
  std::vector<std::string> firstPass;
};

TEST_F(EngineBridge, StartupRunsTheFirstAutomaticPassOverTheFourteenTablesInOrder) {
  // Has to stop the test when it fails, since the next line steps 14 entries into the list.
  ASSERT_GE(firstPass.size(), 14u);
  // Compares the first 14 pulls only, as more may have arrived before the list was saved.
  EXPECT_EQ(std::vector<std::string>(firstPass.begin(), firstPass.begin() + 14), kTables);
  // A failed open would print a "[sync] open failed" line and show up here. front() is evaluated
  // only when the check fails, so not on an empty list.
  EXPECT_TRUE(bridge->otherLines().empty()) << bridge->otherLines().front();
}

TEST_F(EngineBridge, StatusCarriesTheEnginesMembersInOrder) {
  Json s = status();
  // The first seven members are the ones App::GetSyncStatus also answers without an engine; the
  // others come from the engine alone.
  EXPECT_EQ(keysOf(s), Json::parse(R"(["reachable","force_offline","auto_sync","syncing","pending",
      "queued_docs","rejected_docs","last_sync","device_id","tables","refused","last_run_failed",
      "needs_sign_in"])"));
  EXPECT_EQ(s["reachable"], true);
  EXPECT_EQ(s["auto_sync"], true);
  EXPECT_EQ(s["tables"], Json(kTables));
  EXPECT_EQ(s["device_id"].get<std::string>().size(), 36u);
}

TEST_F(EngineBridge, TheEngineUsesTheStoredAccessTokenFromTheNextRequestOn) {
  auto lastPullAuthorization = [&] {
    auto pulls = server.http.requests("GET", "/api/sync/pull");
    return pulls.empty() ? std::string("<none>") : pulls.back().header("Authorization");
  };
  ASSERT_TRUE(call("SyncNow").is_object());
  // No token is stored yet, so the pull goes out without credentials and is not held back.
  EXPECT_EQ(lastPullAuthorization(), "");
  ASSERT_TRUE(call("SetToken", {"access_token", "tok-1"}).is_null());
  call("SyncNow");
  EXPECT_EQ(lastPullAuthorization(), "Bearer tok-1");
  // A second token shows that the engine asks its source again and does not keep the first one.
  ASSERT_TRUE(call("SetToken", {"access_token", "tok-2"}).is_null());
  call("SyncNow");
  EXPECT_EQ(lastPullAuthorization(), "Bearer tok-2");
}

TEST_F(EngineBridge, RefreshSessionRenewsAndStoresBothTokensOnce) {
  ASSERT_TRUE(call("SetToken", {"access_token", "a-1"}).is_null());
  ASSERT_TRUE(call("SetToken", {"refresh_token", "r-1"}).is_null());
  EXPECT_EQ(call("RefreshSession"), (Json{{"access_token", "a-2"}}));
  EXPECT_EQ(call("GetToken", {"access_token"}), "a-2");
  EXPECT_EQ(call("GetToken", {"refresh_token"}), "r-2");
  auto renewals = server.http.requests("POST", "/api/v1/auth/refresh");
  // One call must cost one request, since a refresh token may be presented only once.
  ASSERT_EQ(renewals.size(), 1u);
  EXPECT_EQ(parseJson(renewals[0].body).value_or(Json()), (Json{{"refresh_token", "r-1"}}));
  // The refresh token travels in the body; the old access token is not sent along.
  EXPECT_EQ(renewals[0].header("Authorization"), "");

  // A refused renewal fails with the server's text and leaves the tokens where they were.
  ASSERT_TRUE(call("SetToken", {"refresh_token", "r-9"}).is_null());
  EXPECT_EQ(callError("RefreshSession"), "Your session has ended. Sign in again.");
  EXPECT_EQ(call("GetToken", {"access_token"}), "a-2");
  EXPECT_EQ(call("GetToken", {"refresh_token"}), "r-9");
}

TEST_F(EngineBridge, SyncAfterSignInRunsAPassAtOnce) {
  // The worker's next period is 30 seconds away; the call brings the pass forward.
  ASSERT_TRUE(call("SyncAfterSignIn").is_null());
  // SetUp cleared the log, so these pulls belong to a new pass.
  EXPECT_TRUE(server.http.waitFor([](const auto& r) { return pulledModels(r).size() >= 14; }));
}

TEST_F(EngineBridge, LocalRecordsAndTheOutboxEntryShape) {
  ASSERT_TRUE(call("SetOfflineMode", {true}).is_null());  // keep the change in the outbox
  ASSERT_TRUE(
      call("LocalCreate", {"accounts", "a1", {{"name", "Cash"}, {"code", "1000"}}}).is_null());
  Json record = call("LocalGet", {"accounts", "a1"});
  EXPECT_EQ(record["name"], "Cash");
  // A record that does not exist is a null result, not an error.
  EXPECT_TRUE(call("LocalGet", {"accounts", "missing"}).is_null());
  Json list = call("LocalList", {"accounts"});
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], record);  // the list carries the stored record whole
  EXPECT_EQ(call("PendingCount"), Json(1));

  Json changes = call("GetPendingChanges");
  ASSERT_EQ(changes.size(), 1u);
  const Json& entry = changes[0];
  // These member names are what the page reads, so both spelling and order are pinned.
  EXPECT_EQ(keysOf(entry), Json::parse(R"(["ID","Model","EntityID","Op","Data","Version",
      "CreatedAt","HasConflict","ServerData","ServerVersion","ConflictMsg","Refused",
      "RefusedMsg"])"));
  EXPECT_EQ(entry["Refused"], false);
  EXPECT_EQ(entry["RefusedMsg"], "");
  EXPECT_EQ(entry["Model"], "accounts");
  EXPECT_EQ(entry["EntityID"], "a1");
  EXPECT_EQ(entry["Op"], "create");
  EXPECT_TRUE(entry["ServerData"].is_null());
  // Data holds the record's JSON text in base64, so it is decoded first and parsed after.
  auto data = parseJson(base64Decode(entry["Data"].get<std::string>()).value);
  ASSERT_TRUE(data) << entry["Data"];
  EXPECT_EQ((*data)["name"], "Cash");
}

TEST_F(EngineBridge, LeavingOfflineModeWithAutoSyncOffPullsEveryTableAndPushesNothing) {
  // Offline mode comes before the record is created, so no push can take the change out of the
  // outbox early.
  call("SetOfflineMode", {true});
  call("LocalCreate", {"contacts", "c1", {{"name", "Ada"}}});
  // Auto-sync is switched off while still offline, so the switch back below is what starts the
  // pulls.
  call("SetAutoSync", {false});
  server.http.clearRequests();
  ASSERT_TRUE(call("SetOfflineMode", {false}).is_null());
  ASSERT_TRUE(server.http.waitFor([](const auto& r) { return pulledModels(r).size() >= 14; }));
  // That something does not happen can only be seen by waiting: half a second gives a stray push
  // or a second pass time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Compares the whole list, so this also proves that exactly one pass ran.
  EXPECT_EQ(pulledModels(server.http.requests()), kTables);
  EXPECT_EQ(countPath(server.http.requests(), "/api/sync/push"), 0u);
  EXPECT_EQ(call("PendingCount"), Json(1));
}

// The counterpart of the test above: startup left auto-sync on, so leaving offline mode also
// pushes the waiting change.
TEST_F(EngineBridge, LeavingOfflineModeWithAutoSyncOnRunsAFullSync) {
  call("SetOfflineMode", {true});
  call("LocalCreate", {"contacts", "c1", {{"name", "Ada"}}});
  server.http.clearRequests();
  ASSERT_TRUE(call("SetOfflineMode", {false}).is_null());
  ASSERT_TRUE(server.http.waitFor([](const auto& r) {
    return countPath(r, "/api/sync/push") == 1;
  })) << "no push after leaving offline mode";
  // Looks for the id with its quotes, so a longer id that merely contains c1 does not match.
  EXPECT_NE(server.http.requests("POST", "/api/sync/push")[0].body.find("\"c1\""),
            std::string::npos);
}

TEST_F(EngineBridge, EnteringOfflineModeStartsNoBackgroundWork) {
  ASSERT_TRUE(call("SetOfflineMode", {true}).is_null());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(server.http.requests().empty());
  EXPECT_EQ(status()["force_offline"], true);
  // Even a sync asked for by hand is refused while offline mode is on.
  EXPECT_EQ(callError("SyncNow"), "offline mode is on");
}

TEST_F(EngineBridge, FlushCommandsAnswersAppliedAndRejectedCounts) {
  EXPECT_EQ(call("GetQueuedCommands"), Json::array());
  // Three commands: one the server accepts, one it rejects, and one that depends on the first. A
  // parent_index of -1 means no parent; 0 points at the first command of this same list.
  Json inputs = Json::array({
      {{"id", ""},
       {"method", "POST"},
       {"path", "/invoices"},
       {"body", {{"n", 1}}},
       {"parent_index", -1},
       {"kind", "invoices"},
       {"label", "Draft 1"}},
      {{"id", ""},
       {"method", "POST"},
       {"path", "/bad"},
       {"body", nullptr},
       {"parent_index", -1},
       {"kind", "invoices"},
       {"label", "Bad"}},
      {{"id", ""},
       {"method", "post"},
       {"path", "/invoices/{parent}/post"},
       {"body", nullptr},
       {"parent_index", 0},
       {"kind", "invoices"},
       {"label", "Post 1"}},
  });
  // The extra array is the argument list, holding the commands as its one argument. Passing inputs
  // alone would fail with "QueueCommands expects 1 argument, got 3".
  Json queued = call("QueueCommands", Json::array({inputs}));
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(keysOf(queued[0]), Json::parse(R"(["id","seq","method","path","parent_id","kind",
      "label","status","error","attempts","result_id","created_at","done_at"])"));
  // The position 0 has been replaced by the id given to the first command.
  EXPECT_EQ(queued[2]["parent_id"], queued[0]["id"]);
  EXPECT_EQ(call("GetQueuedCommands").size(), 3u);

  // The first and third commands are applied and /bad is rejected, so a rejection does not stop a
  // later command whose parent went through.
  EXPECT_EQ(dumpJson(call("FlushCommands")), R"({"applied":2,"rejected":1})");
  auto commands = server.http.requests();
  ASSERT_EQ(commands.size(), 3u);
  // {parent} has been filled with srv-1, the id the server gave the first command's document.
  EXPECT_EQ(commands[2].path, "/api/v1/invoices/srv-1/post");
  EXPECT_EQ(commands[0].header("X-Command-Id"), queued[0]["id"]);
}

TEST_F(EngineBridge, ConfirmChangeAnswersNullWhenThePushSettledNothing) {
  // From here on the fake server refuses pushes, so the change stays in the outbox with a message.
  server.setPushResult({{"ok", false}, {"code", "INVALID"}, {"message", "name is required"}});
  call("SetOfflineMode", {true});
  call("LocalCreate", {"accounts", "a1", {{"name", ""}}});
  call("SetOfflineMode", {false});
  ASSERT_TRUE(
      server.http.waitFor([](const auto& r) { return countPath(r, "/api/sync/push") >= 1; }));
  // The push is refused again, yet the answer is null, because App::ConfirmChange passes on only
  // the call's own error. The refusal is read from the pending change below.
  EXPECT_TRUE(call("ConfirmChange", {"accounts", "a1"}).is_null());
  Json changes = call("GetPendingChanges");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["ConflictMsg"], "INVALID: name is required");
  // Confirming a change that is not in the outbox is an error, unlike a refused push.
  EXPECT_EQ(callError("ConfirmChange", {"accounts", "zzz"}), "no pending change for accounts/zzz");
}

}  // namespace
}  // namespace corb::desktop::testing
