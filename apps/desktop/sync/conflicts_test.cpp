// Reviewing changes: the list and its JSON shape, resolving conflicts, reverting.
#include "testing/engine_fixture.h"

namespace corb::sync::testing {
namespace {

using ConflictsTest = EngineTest;

// An answer with no records and an empty cursor, for pulls whose content does not matter.
const char* kEmptyPull = R"({"data":[],"cursor":"","count":0})";

// Writes a conflict straight into the outbox, as if the server had answered with its own copy at
// version 9. The row must exist already, since the update would otherwise change nothing and
// report no error.
void putInConflict(EngineTest& t, const std::string& model, const std::string& id) {
  t.exec("UPDATE sync_outbox SET has_conflict = 1, server_data = '{\"id\":\"" + id +
         "\",\"name\":\"theirs\"}', server_version = 9, conflict_msg = 'changed' "
         "WHERE model = '" +
         model + "' AND entity_id = '" + id + "'");
}

TEST_F(ConflictsTest, PendingChangesListEveryRowOldestFirstInTheBridgeShape) {
  ASSERT_FALSE(engine_->LocalDelete("items", "d"));
  ASSERT_FALSE(engine_->LocalCreate("items", "c", Json{{"name", "C"}}));
  // The delete was made first but gets the later time, so the expected order can come only from
  // created_at.
  exec(
      "UPDATE sync_outbox SET created_at = 200 WHERE entity_id = 'd';"
      "UPDATE sync_outbox SET created_at = 100 WHERE entity_id = 'c';");
  putInConflict(*this, "items", "c");

  auto entries = engine_->GetPendingChanges().value;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].entityId, "c");
  EXPECT_EQ(entries[1].entityId, "d");
  EXPECT_EQ(engine_->PendingCount().value, 2);

  Json conflicted = toJson(entries[0]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : conflicted.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"ID", "Model", "EntityID", "Op", "Data", "Version",
                                      "CreatedAt", "HasConflict", "ServerData", "ServerVersion",
                                      "ConflictMsg", "Refused", "RefusedMsg"}));
  EXPECT_EQ(conflicted["Model"], "items");
  EXPECT_EQ(conflicted["Op"], "create");
  EXPECT_EQ(conflicted["CreatedAt"], 100);
  EXPECT_EQ(conflicted["HasConflict"], true);
  // Stored bytes leave toJson as base64; this is the copy that putInConflict wrote for c.
  EXPECT_EQ(conflicted["ServerData"], "eyJpZCI6ImMiLCJuYW1lIjoidGhlaXJzIn0=");
  EXPECT_EQ(conflicted["ServerVersion"], 9);
  EXPECT_EQ(conflicted["ConflictMsg"], "changed");

  Json deleted = toJson(entries[1]);
  // A delete carries no data, which must come out as null and not as an empty string.
  EXPECT_TRUE(deleted["Data"].is_null());
  EXPECT_TRUE(deleted["ServerData"].is_null());
  EXPECT_EQ(deleted["HasConflict"], false);
  EXPECT_EQ(deleted["ConflictMsg"], "");
}

TEST_F(ConflictsTest, ResolvingPutsTheMergedCopyBackInLine) {
  exec(R"(INSERT INTO sync_records VALUES ('items', 'x', '{"id":"x","name":"mine"}', 3, 1, 0))");
  ASSERT_FALSE(engine_->LocalUpdate("items", "x", Json{{"name", "mine2"}}));
  putInConflict(*this, "items", "x");
  // A row in conflict is held back from pushing until it is resolved, and PushOne answers as if
  // nothing were waiting.
  EXPECT_EQ(engine_->PushOne("items", "x").err.message(), "no pending change for items/x");

  Json merged = {{"id", "x"}, {"name", "merged"}};
  ASSERT_FALSE(engine_->ResolveConflict("items", "x", merged, 9));
  auto entry = outboxOf("items", "x");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->op, "update");
  EXPECT_EQ(entry->version, 9);
  EXPECT_EQ(Json::parse(*entry->data), merged);
  // Every trace of the conflict has to go, or the row would stay held back or go on showing the
  // server's old copy.
  EXPECT_FALSE(entry->hasConflict);
  EXPECT_FALSE(entry->serverData);
  EXPECT_EQ(entry->serverVersion, 0);
  EXPECT_EQ(entry->conflictMsg, "");
  // The local copy moves from version 3 to 9 together with the outbox row, so a later edit starts
  // from the right base.
  EXPECT_EQ(record("items", "x")->version, 9);
  EXPECT_EQ(Json::parse(record("items", "x")->data), merged);

  acceptPushes(10);
  auto confirmed = engine_->PushOne("items", "x");
  ASSERT_FALSE(confirmed.err);
  EXPECT_EQ(confirmed.value.pushed, 1);
  auto changes = pushedChanges();
  ASSERT_EQ(changes.size(), 1u);
  // The push names 9, the version the user settled against, and not the 3 the edit began from.
  EXPECT_EQ(changes[0]["version"], 9);
  EXPECT_EQ(changes[0]["data"], merged);
}

// The server refuses a create of an id it already holds with a different copy; once the user
// settles that against the server's version, the change goes out as an update.
TEST_F(ConflictsTest, ACreateResolvedAgainstAServerVersionBecomesAnUpdate) {
  ASSERT_FALSE(engine_->LocalCreate("items", "x", Json{{"name", "mine"}}));
  putInConflict(*this, "items", "x");
  ASSERT_FALSE(engine_->ResolveConflict("items", "x", Json{{"id", "x"}, {"name", "both"}}, 9));
  EXPECT_EQ(outboxOf("items", "x")->op, "update");

  ASSERT_FALSE(engine_->LocalCreate("items", "y", Json{{"name", "mine"}}));
  putInConflict(*this, "items", "y");
  // Version 0 means that no server copy was involved, so the change has to remain a create.
  ASSERT_FALSE(engine_->ResolveConflict("items", "y", Json{{"id", "y"}}, 0));
  EXPECT_EQ(outboxOf("items", "y")->op, "create");
}

TEST_F(ConflictsTest, ResolvingWithoutALocalCopyChangesOnlyTheOutbox) {
  ASSERT_FALSE(engine_->LocalDelete("items", "x"));
  putInConflict(*this, "items", "x");
  // The deleted record has no local row, so the second update inside ResolveConflict matches
  // nothing, which is not an error.
  ASSERT_FALSE(engine_->ResolveConflict("items", "x", Json{{"id", "x"}}, 9));
  EXPECT_FALSE(record("items", "x"));
  // Only a create is turned into an update; a delete keeps its op and takes the new version.
  EXPECT_EQ(outboxOf("items", "x")->op, "delete");
  EXPECT_EQ(outboxOf("items", "x")->version, 9);
}

TEST_F(ConflictsTest, ResolvingAnEntityWithoutAnOutboxRowFails) {
  exec(R"(INSERT INTO sync_records VALUES ('items', 'x', '{"id":"x"}', 3, 1, 0))");
  EXPECT_EQ(engine_->ResolveConflict("items", "x", Json{{"id", "x"}}, 9).message(),
            "no outbox entry for items:x");
  // The missing outbox row is reported before the local copy is written, so the record stays at
  // version 3.
  EXPECT_EQ(record("items", "x")->version, 3);
}

TEST_F(ConflictsTest, RevertingACreateRemovesTheCopyWithoutARequest) {
  ASSERT_FALSE(engine_->LocalCreate("items", "x", Json{{"name", "A"}}));
  ASSERT_FALSE(engine_->RevertChange("items", "x"));
  EXPECT_FALSE(record("items", "x"));
  EXPECT_TRUE(outbox().empty());
  // A create that was never sent has no server copy to bring back, so there is neither a health
  // check nor a pull.
  EXPECT_TRUE(server_->requests().empty());
  ASSERT_FALSE(engine_->RevertChange("items", "x"));  // nothing waiting: a silent success
}

TEST_F(ConflictsTest, RevertingOfflineForgetsTheCursorAndKeepsTheEditUntilTheNextPull) {
  // This first pull stores a cursor, so that there is one to forget.
  answerPulls("items", Json::parse(R"({"data":[],"cursor":"c1","count":0})"));
  ASSERT_FALSE(engine_->Pull("items").err);
  exec(R"(INSERT INTO sync_records VALUES ('items', 'x', '{"id":"x","name":"a"}', 3, 1, 0))");
  ASSERT_FALSE(engine_->LocalUpdate("items", "x", Json{{"name", "edit"}}));
  // With offline mode forced, refetch still resets the cursor but returns before it contacts the
  // server.
  ASSERT_FALSE(engine_->SetForceOffline(true));
  server_->clearRequests();

  ASSERT_FALSE(engine_->RevertChange("items", "x"));
  EXPECT_TRUE(outbox().empty());
  EXPECT_TRUE(server_->requests().empty());
  // Reverting an update removes only the waiting change. The edited copy stays in place until a
  // pull replaces it.
  EXPECT_EQ(engine_->LocalGet("items", "x").value["name"], "edit");
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM sync_cursors"), 0);

  ASSERT_FALSE(engine_->Pull("items").err);
  // No since parameter is sent, which shows that the cursor is gone and the model is asked for in
  // full.
  EXPECT_EQ(server_->requests()[0].target, "/api/sync/pull?model=items");
}

TEST_F(ConflictsTest, RevertingOnlinePullsTheModelInFull) {
  answerPulls("items", Json::parse(R"({"data":[],"cursor":"c1","count":0})"));
  ASSERT_FALSE(engine_->Pull("items").err);
  exec(R"(INSERT INTO sync_records VALUES ('items', 'x', '{"id":"x","name":"a"}', 3, 1, 0))");
  ASSERT_FALSE(engine_->LocalUpdate("items", "x", Json{{"name", "edit"}}));
  // Refetch asks for the server's health first and pulls only if it answers.
  server_->on("GET", "/api/health", Reply{.body = "ok"});
  answerPulls(
      "items",
      Json::parse(R"({"data":[{"id":"x","name":"a","version":3}],"cursor":"c2","count":1})"));
  // Dropping the setup requests lets the count below cover the revert alone.
  server_->clearRequests();

  ASSERT_FALSE(engine_->RevertChange("items", "x"));
  EXPECT_EQ(engine_->LocalGet("items", "x").value["name"], "a");
  auto seen = server_->requests();
  // Two requests in this order: the health check, then one full pull.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api/health");
  EXPECT_EQ(seen[1].target, "/api/sync/pull?model=items");
  // The syncing mark set for the refetch must be cleared once the pull is over.
  EXPECT_FALSE(engine_->Status().syncing);
}

TEST_F(ConflictsTest, RevertingWithTheServerDownStillRevertsLocally) {
  exec(R"(INSERT INTO sync_records VALUES ('items', 'x', '{"id":"x"}', 3, 1, 0))");
  ASSERT_FALSE(engine_->LocalUpdate("items", "x", Json{{"name", "edit"}}));
  server_->stop();
  // The revert is complete before the server is tried, and refetch reports no failure, so the call
  // succeeds.
  ASSERT_FALSE(engine_->RevertChange("items", "x"));
  EXPECT_TRUE(outbox().empty());
}

TEST_F(ConflictsTest, RevertAllForgetsEveryCursorAndPullsEachModelOnce) {
  // Gives three models a stored cursor, of which only two will have changes to revert.
  server_->on("GET", "/api/sync/pull", Reply{.body = R"({"data":[],"cursor":"c1","count":0})"});
  for (const char* model : {"invoices", "contacts", "items"})
    ASSERT_FALSE(engine_->Pull(model).err);
  exec(R"(INSERT INTO sync_records VALUES ('invoices', 'i', '{"id":"i"}', 3, 1, 0))");
  ASSERT_FALSE(engine_->LocalUpdate("invoices", "i", Json{{"n", 1}}));
  // Contacts gets two waiting changes, a create and a delete, to show that the model is still
  // pulled once. The create alone would need no server copy, but RevertAll refetches each model
  // that had a row.
  ASSERT_FALSE(engine_->LocalCreate("contacts", "c", Json{{"name", "C"}}));
  ASSERT_FALSE(engine_->LocalDelete("contacts", "d"));
  server_->on("GET", "/api/health", Reply{.body = "ok"});
  server_->on("GET", "/api/sync/pull", Reply{.body = kEmptyPull});
  server_->clearRequests();

  ASSERT_FALSE(engine_->RevertAll());
  EXPECT_TRUE(outbox().empty());
  EXPECT_FALSE(record("contacts", "c"));
  EXPECT_TRUE(record("invoices", "i"));
  // A multiset keeps duplicates, so a second pull of the same model would make the comparison
  // fail.
  std::multiset<std::string> pulled;
  for (const auto& r : server_->requests("GET", "/api/sync/pull")) {
    EXPECT_FALSE(r.params.count("since")) << r.target;
    pulled.insert(r.param("model"));
  }
  EXPECT_EQ(pulled, (std::multiset<std::string>{"contacts", "invoices"}));
  // Items had nothing waiting, so its cursor is kept and its next pull goes on from there.
  EXPECT_EQ(raw().queryText("SELECT value FROM sync_cursors WHERE model = 'items'").value, "c1");
}

}  // namespace
}  // namespace corb::sync::testing
