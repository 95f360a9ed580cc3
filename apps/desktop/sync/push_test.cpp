// Push: batches, verdicts, and local changes that meet a push in flight.
#include <future>

#include "testing/engine_fixture.h"

namespace corb::sync::testing {
namespace {

using PushTest = EngineTest;

Reply allOk(const Recorded& r, int64_t newVersion) {
  // The push rejects an answer whose number of results differs from the number of changes, so the
  // list is built to the length of the batch received.
  Json results = Json::array();
  for (size_t i = 0; i < Json::parse(r.body)["changes"].size(); ++i)
    results.push_back({{"ok", true}, {"new_version", newVersion}});
  return Reply{.body = Json{{"results", results}}.dump()};
}

// Fills the outbox with n waiting updates of "items", e0 oldest.
void fillOutbox(EngineTest& t, int n) {
  // Rows are written straight into the table, without matching sync_records. For n = 3 this gives
  // e0, e1 and e2 with created_at 1000, 1001 and 1002. The first SELECT has no condition, so n
  // must be at least 1: 0 would still insert e0.
  t.exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i + 1 < " +
         std::to_string(n) +
         ") INSERT INTO sync_outbox (model, entity_id, op, data, version, created_at, "
         "has_conflict, server_version, conflict_msg) "
         "SELECT 'items', 'e' || i, 'update', '{\"id\":\"e' || i || '\"}', 1, 1000 + i, 0, 0, '' "
         "FROM k");
}

TEST_F(PushTest, SendsBatchesOf500OldestFirst) {
  fillOutbox(*this, 1201);
  acceptPushes(2);
  auto pushed = engine_->Push();
  ASSERT_FALSE(pushed.err) << pushed.err.message();
  EXPECT_EQ(pushed.value.pushed, 1201);
  EXPECT_EQ(pushed.value.conflicts, 0);
  auto requests = server_->requests("POST", "/api/sync/push");
  // 1201 is two full batches and a rest: 500 + 500 + 201.
  ASSERT_EQ(requests.size(), 3u);
  std::vector<size_t> sizes;
  for (const auto& r : requests) sizes.push_back(Json::parse(r.body)["changes"].size());
  EXPECT_EQ(sizes, (std::vector<size_t>{500, 500, 201}));
  auto changes = pushedChanges();
  // Checks the order across batch borders as well. The numbers follow created_at; sorting by id
  // text would put e10 before e2.
  for (size_t i = 0; i < changes.size(); ++i) ASSERT_EQ(changes[i]["id"], "e" + std::to_string(i));
  EXPECT_TRUE(outbox().empty());
}

TEST_F(PushTest, AFailedBatchStopsThePushWithTheCountsSoFar) {
  fillOutbox(*this, 1201);
  // The counter sits behind a pointer because values captured by a lambda are const inside its
  // call.
  server_->on("POST", "/api/sync/push", [calls = std::make_shared<int>(0)](const Recorded& r) {
    if (++*calls == 2) return Reply{.status = 503, .body = "busy"};
    return allOk(r, 2);
  });
  auto pushed = engine_->Push();
  EXPECT_EQ(pushed.err.message(), "api /api/sync/push: 503: busy");
  // The first batch was settled before the second left, so its 500 changes count although the push
  // as a whole returns an error.
  EXPECT_EQ(pushed.value.pushed, 500);
  EXPECT_EQ(server_->count("POST", "/api/sync/push"), 2u);
  // 1201 - 500: the failed second batch was claimed but keeps waiting, together with the 201 rows
  // that were not sent.
  EXPECT_EQ(outbox().size(), 701u);
}

TEST_F(PushTest, ChangesCarryOpModelIdBaseVersionAndData) {
  // The first number after the data is the record's version. The 4 becomes the base version of the
  // update made from this copy.
  exec(R"(INSERT INTO sync_records VALUES ('items', 'u', '{"id":"u"}', 4, 1, 0))");
  ASSERT_FALSE(engine_->LocalCreate("items", "c", Json{{"name", "C"}}));
  ASSERT_FALSE(engine_->LocalUpdate("items", "u", Json{{"name", "U"}}));
  ASSERT_FALSE(engine_->LocalDelete("items", "d"));
  // The data is valid JSON but not an object, so it must travel as null. The created_at of 1 makes
  // this row the oldest and so the first change sent. The conflict column is left to its default,
  // which has to count as waiting.
  exec(
      "INSERT INTO sync_outbox (model, entity_id, op, data, version, created_at) "
      "VALUES ('items', 'bad', 'update', '[1,2]', 5, 1)");
  acceptPushes();
  ASSERT_FALSE(engine_->Push().err);
  auto changes = pushedChanges();
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0], Json::parse(R"({"op":"update","model":"items","id":"bad","version":5,
                                        "data":null})"));
  EXPECT_EQ(changes[1]["op"], "create");
  EXPECT_EQ(changes[1]["version"], 0);
  EXPECT_EQ(changes[1]["data"]["name"], "C");
  EXPECT_EQ(changes[2]["op"], "update");
  EXPECT_EQ(changes[2]["version"], 4);
  // The change is sent as the whole merged object, with the id from the stored copy, not as the
  // edited member alone.
  EXPECT_EQ(changes[2]["data"], Json::parse(R"({"id":"u","name":"U"})"));
  // There was no local copy of "d", yet its delete is still queued; with no known version the base
  // is 0.
  EXPECT_EQ(changes[3], Json::parse(R"({"op":"delete","model":"items","id":"d","version":0,
                                        "data":null})"));
}

TEST_F(PushTest, AcceptedChangesSettleTheLocalCopies) {
  exec(R"(INSERT INTO sync_records VALUES ('items', 'u', '{"id":"u","n":1}', 4, 1, 0),
                                          ('items', 'd', '{"id":"d"}', 2, 1, 0))");
  ASSERT_FALSE(engine_->LocalUpdate("items", "u", Json{{"n", 2}}));
  ASSERT_FALSE(engine_->LocalDelete("items", "d"));
  // LocalDelete has already removed this copy. Putting it back by hand makes the removal done by
  // the settlement visible; otherwise the check on "d" would pass without it.
  exec(R"(INSERT INTO sync_records VALUES ('items', 'd', '{"id":"d"}', 2, 1, 0))");
  acceptPushes(7);
  auto pushed = engine_->Push();
  EXPECT_EQ(pushed.value.pushed, 2);
  // The accepted version goes onto the local copy, while its content stays as edited.
  EXPECT_EQ(record("items", "u")->version, 7);
  EXPECT_EQ(Json::parse(record("items", "u")->data)["n"], 2);
  EXPECT_FALSE(record("items", "d"));
  EXPECT_TRUE(outbox().empty());
}

TEST_F(PushTest, VerdictsOtherThanOkAreKeptOnTheRow) {
  for (const char* id : {"a", "b", "c"}) ASSERT_FALSE(engine_->LocalDelete("items", id));
  // Verdicts are matched to rows by position, so they have to follow the order in which a, b and c
  // were queued.
  server_->on("POST", "/api/sync/push", Reply{.body = R"({"results":[
      {"ok":false,"code":"VERSION_CONFLICT","message":"changed","server_version":5,
       "server_data":{"id":"a","name":"theirs"}},
      {"ok":false,"code":"VERSION_CONFLICT"},
      {"ok":false,"code":"VALIDATION_ERROR","message":"name is required"}]})"});
  auto pushed = engine_->Push();
  // A verdict that is not "ok" is a result, not an error of the push; the conflicts are reported
  // through the count.
  ASSERT_FALSE(pushed.err);
  EXPECT_EQ(pushed.value.pushed, 0);
  EXPECT_EQ(pushed.value.conflicts, 2);

  auto a = outboxOf("items", "a");
  EXPECT_TRUE(a->hasConflict);
  EXPECT_EQ(Json::parse(*a->serverData), Json::parse(R"({"id":"a","name":"theirs"})"));
  EXPECT_EQ(a->serverVersion, 5);
  EXPECT_EQ(a->conflictMsg, "changed");
  EXPECT_EQ(a->op, "delete");
  auto b = outboxOf("items", "b");
  EXPECT_TRUE(b->hasConflict);
  // A conflict without server_data is stored as the JSON text null, so the field holds a value
  // even when the server sent none.
  EXPECT_EQ(b->serverData, std::optional<std::string>("null"));
  auto c = outboxOf("items", "c");
  EXPECT_FALSE(c->hasConflict);
  // For a refusal this field joins code and message, while for a conflict it holds the message
  // alone, as with "changed" above.
  EXPECT_EQ(c->conflictMsg, "VALIDATION_ERROR: name is required");

  // Rows in conflict are not sent; the refused one goes again.
  server_->clearRequests();
  acceptPushes();
  EXPECT_EQ(engine_->Push().value.pushed, 1);
  auto changes = pushedChanges();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["id"], "c");
  // PushOne claims rows without a conflict, so a row in conflict is reported just like one that
  // does not exist.
  EXPECT_EQ(engine_->PushOne("items", "a").err.message(), "no pending change for items/a");
}

TEST_F(PushTest, ARefusedChangeKeepsWaitingMarkedWithTheServersReason) {
  struct Case {
    std::string verdict;
    bool refused;
    // The reason is the server's message, else its code, else a fixed sentence. A conflict is not
    // a refusal and leaves it empty.
    std::string reason;
  };
  const std::vector<Case> cases = {
      {R"({"ok":false,"code":"VALIDATION_ERROR","message":"kind must be customer, supplier or both"})",
       true, "kind must be customer, supplier or both"},
      {R"({"ok":false,"code":"FORBIDDEN"})", true, "FORBIDDEN"},
      {R"({"ok":false})", true, "the server refused this change without a reason"},
      {R"({"ok":false,"code":"VERSION_CONFLICT","message":"changed"})", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verdict);
    // The cases reuse one id, so the row left waiting by the case before has to go first, or the
    // new create would meet it.
    exec("DELETE FROM sync_outbox");
    ASSERT_FALSE(engine_->LocalCreate("contacts", "k1", Json{{"kind", "client"}}));
    server_->on("POST", "/api/sync/push", Reply{.body = R"({"results":[)" + c.verdict + "]}"});
    ASSERT_FALSE(engine_->Push().err);
    auto row = outboxOf("contacts", "k1");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->refusedMsg, c.reason);
    Json entry = toJson(*row);
    EXPECT_EQ(entry["Refused"], c.refused);
    EXPECT_EQ(entry["RefusedMsg"], c.reason);
    EXPECT_EQ(engine_->Status().refused, c.refused ? 1 : 0);
  }

  // Sent again with every push; once accepted it is gone, and nothing is refused any more.
  exec("DELETE FROM sync_outbox");
  ASSERT_FALSE(engine_->LocalCreate("contacts", "k1", Json{{"kind", "client"}}));
  server_->on(
      "POST", "/api/sync/push",
      Reply{.body = R"({"results":[{"ok":false,"code":"VALIDATION_ERROR","message":"no"}]})"});
  ASSERT_FALSE(engine_->Push().err);
  // Forgets the first push's request, so the one change counted below can only come from the
  // second push.
  server_->clearRequests();
  ASSERT_FALSE(engine_->Push().err);
  EXPECT_EQ(pushedChanges().size(), 1u);
  acceptPushes();
  EXPECT_EQ(engine_->Push().value.pushed, 1);
  EXPECT_FALSE(outboxOf("contacts", "k1"));
  EXPECT_EQ(toJson(engine_->Status())["refused"], 0);
}

TEST_F(PushTest, ChangingARefusedChangeClearsTheRefusalUntilTheServerAnswersAgain) {
  // The server's reason described the change it saw; a newer one has not been judged yet.
  struct Case {
    std::string name;
    std::function<Error()> change;
    // The server refused the create and so holds no record: an edit must leave it a create. A
    // delete replaces the op but keeps the row, because the create is already marked sent.
    std::string op;
  };
  const std::vector<Case> cases = {
      {"edited",
       [&] {
         return engine_->LocalUpdate("contacts", "k1", Json{{"kind", "customer"}});
       },
       "create"},
      {"deleted", [&] { return engine_->LocalDelete("contacts", "k1"); }, "delete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM sync_outbox");
    ASSERT_FALSE(engine_->LocalCreate("contacts", "k1", Json{{"kind", "client"}}));
    server_->on(
        "POST", "/api/sync/push",
        Reply{.body = R"({"results":[{"ok":false,"code":"VALIDATION_ERROR","message":"no"}]})"});
    ASSERT_FALSE(engine_->Push().err);
    ASSERT_EQ(engine_->Status().refused, 1);

    ASSERT_FALSE(c.change());
    auto row = outboxOf("contacts", "k1");
    ASSERT_TRUE(row);  // a sent create is not forgotten: its delete still goes out
    EXPECT_EQ(row->op, c.op);
    EXPECT_EQ(row->refusedMsg, "");
    // The count drops with the local change itself, before another push has asked the server.
    EXPECT_EQ(engine_->Status().refused, 0);
  }
}

TEST_F(PushTest, MalformedAnswersApplyNothing) {
  for (const char* id : {"a", "b", "c"}) ASSERT_FALSE(engine_->LocalDelete("items", id));
  struct Case {
    // Verdicts are matched by position, so two for three rows cannot be assigned and none is
    // applied. An empty {} decodes as a plain refusal, which means the errors in the last two
    // cases come from the first element alone.
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"results":[{"ok":true},{"ok":true}]})", "push: server returned 2 results for 3 changes"},
      {"nope", "decoding push response: "},
      {R"({"results":{}})", "decoding push response: results is not a list"},
      {R"({"results":[{"ok":"yes"},{},{}]})",
       "decoding push response: results[0].ok is not a boolean"},
      {R"({"results":[{"ok":true,"new_version":1.5},{},{}]})",
       "decoding push response: results[0].new_version is not an integer"},
  };
  for (const Case& c : cases) {
    server_->on("POST", "/api/sync/push", Reply{.body = c.body});
    auto pushed = engine_->Push();
    // Compared as a prefix, since the JSON parser's own wording follows for "nope".
    EXPECT_TRUE(pushed.err.message().starts_with(c.error)) << pushed.err.message();
    EXPECT_EQ(pushed.value.pushed, 0);
    auto rows = outbox();
    // The same three rows serve all the cases, which works because a rejected answer leaves them
    // waiting and unmarked.
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) {
      EXPECT_FALSE(row.hasConflict);
      EXPECT_EQ(row.conflictMsg, "");
    }
  }
}

TEST_F(PushTest, PushOneSendsOnlyThatChange) {
  ASSERT_FALSE(engine_->LocalDelete("items", "a"));
  ASSERT_FALSE(engine_->LocalDelete("items", "b"));
  EXPECT_EQ(engine_->PushOne("items", "zzz").err.message(), "no pending change for items/zzz");
  // The missing row is noticed when claiming, before anything is sent.
  EXPECT_EQ(server_->count("POST", "/api/sync/push"), 0u);
  acceptPushes();
  auto pushed = engine_->PushOne("items", "b");
  ASSERT_FALSE(pushed.err);
  EXPECT_EQ(pushed.value.pushed, 1);
  auto changes = pushedChanges();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["id"], "b");
  EXPECT_EQ(outbox().size(), 1u);
  EXPECT_FALSE(engine_->Status().syncing);
}

TEST_F(PushTest, NothingWaitingMeansNoRequest) {
  auto pushed = engine_->Push();
  ASSERT_FALSE(pushed.err);
  EXPECT_EQ(pushed.value.pushed, 0);
  EXPECT_TRUE(server_->requests().empty());
}

// ---- Local changes that meet a push in flight ----

class InFlightTest : public EngineTest {
 protected:
  // The first push waits at the gate; every push is answered "ok" with newVersion.
  void holdFirstPush(int64_t newVersion) {
    // The gate must exist before the handler below captures it, so this has to be called before
    // duringPush.
    gate_ = std::make_shared<Gate>();
    server_->on("POST", "/api/sync/push",
                [gate = gate_, first = std::make_shared<std::atomic<bool>>(true),
                 newVersion](const Recorded& r) {
                  // exchange returns true for one caller only, even if requests overlap. Later
                  // pushes find false and are answered at once.
                  if (first->exchange(false)) gate->wait();
                  return allOk(r, newVersion);
                });
  }
  // Starts a push, runs `change` while its answer is held back, then lets the answer through.
  void duringPush(const std::function<void()>& change) {
    // Push blocks until its answer arrives, so it needs a thread of its own while the test makes
    // the change.
    auto pushing = std::async(std::launch::async, [this] { return engine_->Push(); });
    // Once the request is at the gate, its batch has been read and its body is fixed. Without this
    // wait the change could come first and travel in the first push, and nothing would be in
    // flight.
    gate_->waitForWaiters(1);
    // A failed ASSERT inside the callback returns from the callback alone, so the gate is still
    // opened and the push can finish.
    change();
    gate_->open();
    auto pushed = pushing.get();
    ASSERT_FALSE(pushed.err) << pushed.err.message();
    // The accepted state counts as pushed even when a newer one keeps the row waiting.
    EXPECT_EQ(pushed.value.pushed, 1);
  }
  std::shared_ptr<Gate> gate_;
};

TEST_F(InFlightTest, AnUpdateDuringTheCreatesFlightIsSentAsAnUpdate) {
  ASSERT_FALSE(engine_->LocalCreate("items", "x", Json{{"name", "A"}}));
  holdFirstPush(1);
  duringPush([&] { ASSERT_FALSE(engine_->LocalUpdate("items", "x", Json{{"name", "B"}})); });

  auto entry = outboxOf("items", "x");
  ASSERT_TRUE(entry);
  // The update raised the row's revision, so the "ok" could not delete it. The server now holds
  // the record, and the settlement turns the create at version 0 into an update against version 1.
  EXPECT_EQ(entry->op, "update");
  EXPECT_EQ(entry->version, 1);
  EXPECT_EQ(Json::parse(*entry->data)["name"], "B");
  EXPECT_EQ(record("items", "x")->version, 1);

  ASSERT_FALSE(engine_->Push().err);
  auto changes = pushedChanges();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1]["op"], "update");
  EXPECT_EQ(changes[1]["version"], 1);
  EXPECT_EQ(changes[1]["data"]["name"], "B");
  EXPECT_TRUE(outbox().empty());
}

TEST_F(InFlightTest, AnUpdateDuringAnUpdatesFlightGoesOutAgainstTheNewVersion) {
  exec(R"(INSERT INTO sync_records VALUES ('items', 'x', '{"id":"x","n":0}', 3, 1, 0))");
  ASSERT_FALSE(engine_->LocalUpdate("items", "x", Json{{"n", 1}}));
  holdFirstPush(4);
  duringPush([&] { ASSERT_FALSE(engine_->LocalUpdate("items", "x", Json{{"n", 2}})); });
  auto entry = outboxOf("items", "x");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->op, "update");
  // The first push carried n = 1 against version 3 and made it 4. Left at 3, the second change
  // would look outdated because of the client's own earlier push.
  EXPECT_EQ(entry->version, 4);
  EXPECT_EQ(Json::parse(*entry->data)["n"], 2);
}

TEST_F(InFlightTest, ADeleteDuringAnUpdatesFlightIsStillSent) {
  exec(R"(INSERT INTO sync_records VALUES ('items', 'x', '{"id":"x"}', 3, 1, 0))");
  ASSERT_FALSE(engine_->LocalUpdate("items", "x", Json{{"n", 1}}));
  holdFirstPush(4);
  duringPush([&] { ASSERT_FALSE(engine_->LocalDelete("items", "x")); });
  // The "ok" for the update arrives after the delete. It may set a version on an existing copy but
  // must not bring the removed one back.
  EXPECT_FALSE(record("items", "x"));
  ASSERT_FALSE(engine_->Push().err);
  auto changes = pushedChanges();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1], Json::parse(R"({"op":"delete","model":"items","id":"x","version":4,
                                        "data":null})"));
  EXPECT_TRUE(outbox().empty());
}

TEST_F(InFlightTest, ADeleteOfARecordWhoseCreateIsInFlightIsSent) {
  ASSERT_FALSE(engine_->LocalCreate("items", "x", Json{{"name", "A"}}));
  holdFirstPush(1);
  duringPush([&] {
    ASSERT_FALSE(engine_->LocalDelete("items", "x"));
    auto entry = outboxOf("items", "x");  // the create is on its way: the delete must follow
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->op, "delete");
    // While the create is unanswered the client knows no server version, so the base is still 0;
    // the answer raises it to 1 below.
    EXPECT_EQ(entry->version, 0);
  });
  auto entry = outboxOf("items", "x");
  ASSERT_TRUE(entry);
  // The settlement turns a changed create into an update but must leave a delete alone, or the
  // record would stay on the server.
  EXPECT_EQ(entry->op, "delete");
  EXPECT_EQ(entry->version, 1);
  ASSERT_FALSE(engine_->Push().err);
  auto changes = pushedChanges();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1]["op"], "delete");
  EXPECT_EQ(changes[1]["version"], 1);
  EXPECT_TRUE(outbox().empty());
  EXPECT_FALSE(record("items", "x"));
}

TEST_F(InFlightTest, AnUnchangedRowIsSettledAsUsual) {
  ASSERT_FALSE(engine_->LocalCreate("items", "x", Json{{"name", "A"}}));
  ASSERT_FALSE(engine_->LocalCreate("items", "y", Json{{"name", "B"}}));
  holdFirstPush(1);
  // The steps of duringPush are written out here because that helper expects one pushed change and
  // this batch holds two.
  auto pushing = std::async(std::launch::async, [this] { return engine_->Push(); });
  gate_->waitForWaiters(1);
  ASSERT_FALSE(engine_->LocalUpdate("items", "y", Json{{"name", "B2"}}));
  gate_->open();
  EXPECT_EQ(pushing.get().value.pushed, 2);
  auto rows = outbox();
  ASSERT_EQ(rows.size(), 1u);
  // Both rows were accepted together, but only y changed in flight; x still had the revision that
  // was sent and was removed.
  EXPECT_EQ(rows[0].entityId, "y");
}

// ---- A create whose answer never arrived, then a local delete ----

TEST_F(PushTest, ADeleteAfterALostCreateAnswerReachesTheServer) {
  ASSERT_FALSE(engine_->LocalCreate("items", "x", Json{{"name", "A"}}));
  server_->on("POST", "/api/sync/push", Reply{.drop = true});  // applied, answer lost
  ASSERT_TRUE(engine_->Push().err);
  // The create was marked sent before the request left, so the delete is queued instead of
  // cancelling it. Otherwise the record could live on at the server with nothing left to remove
  // it.
  ASSERT_FALSE(engine_->LocalDelete("items", "x"));
  acceptPushes(2);
  ASSERT_FALSE(engine_->Push().err);
  auto changes = pushedChanges();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0]["op"], "create");
  // The answer that would have given a version was lost, so the delete goes out with version 0.
  EXPECT_EQ(changes[1], Json::parse(R"({"op":"delete","model":"items","id":"x","version":0,
                                        "data":null})"));
  EXPECT_TRUE(outbox().empty());
}

TEST_F(PushTest, ADeleteAfterTheProgramDiedDuringTheCreateReachesTheServer) {
  ASSERT_FALSE(engine_->LocalCreate("items", "x", Json{{"name", "A"}}));
  // The first program's push reaches the server, which applies it; the program dies before
  // the answer comes. A restarted program (a new engine on the same file) deletes the record.
  auto gate = std::make_shared<Gate>();
  // The first request is held and then dropped, and later ones are accepted, so the second engine
  // can finish its push while the first still waits.
  server_->on("POST", "/api/sync/push",
              [gate, first = std::make_shared<std::atomic<bool>>(true)](const Recorded& r) {
                if (first->exchange(false)) {
                  gate->wait();
                  return Reply{.drop = true};
                }
                return allOk(r, 2);
              });
  auto dying = std::async(std::launch::async, [this] { return engine_->Push(); });
  gate->waitForWaiters(1);
  // This engine shares nothing with the first but the file and the server. It can know that the
  // create went out only if the mark was committed before the request was sent.
  auto restarted = Engine::Open(dbPath(), api(), nullptr).value;
  ASSERT_FALSE(restarted->LocalDelete("items", "x"));
  ASSERT_FALSE(restarted->Push().err);
  // Lets the held request end, so that the first engine's push returns with its error before the
  // results are checked.
  gate->open();
  EXPECT_TRUE(dying.get().err);

  auto changes = pushedChanges();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1]["op"], "delete");
  EXPECT_EQ(changes[1]["version"], 0);
  EXPECT_TRUE(outbox().empty());
}

TEST_F(PushTest, ADeleteAfterALostAnswerSurvivesARestart) {
  ASSERT_FALSE(engine_->LocalCreate("items", "x", Json{{"name", "A"}}));
  // A 502 does not tell whether the change was applied, so the create has to be treated as
  // possibly known to the server.
  server_->on("POST", "/api/sync/push", Reply{.status = 502, .body = "gateway"});
  ASSERT_TRUE(engine_->Push().err);
  reopen();
  ASSERT_FALSE(engine_->LocalDelete("items", "x"));
  // The first reopen shows that the sent mark is kept in the file, this one that the queued delete
  // is too.
  reopen();
  acceptPushes(2);
  ASSERT_FALSE(engine_->Push().err);
  auto changes = pushedChanges();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1]["op"], "delete");
}

TEST_F(PushTest, ACreateCountsAsSentOnceItsOwnBatchIsClaimed) {
  // 500 older updates fill the first batch; the create goes in the second, which is claimed
  // while the first is settled.
  struct Case {
    int failingRequest;
    bool deleteIsSent;
  };
  // If request 1 fails, its batch is not settled, the second batch is not claimed and the delete
  // simply cancels the create. If request 2 fails, the create was claimed while batch 1 was
  // settled, so its delete has to be sent.
  for (Case c : {Case{1, false}, Case{2, true}}) {
    SCOPED_TRACE("request " + std::to_string(c.failingRequest) + " fails");
    exec("DELETE FROM sync_outbox; DELETE FROM sync_records");
    // Exactly one full batch, with created_at from 1000 to 1499, far older than the create that
    // follows, which is therefore pushed into the second batch.
    fillOutbox(*this, 500);
    ASSERT_FALSE(engine_->LocalCreate("items", "late", Json{{"name", "L"}}));
    server_->on("POST", "/api/sync/push", [c, calls = std::make_shared<int>(0)](const Recorded& r) {
      if (++*calls == c.failingRequest) return Reply{.status = 503, .body = "busy"};
      return allOk(r, 2);
    });
    ASSERT_TRUE(engine_->Push().err);
    ASSERT_FALSE(engine_->LocalDelete("items", "late"));
    auto entry = outboxOf("items", "late");
    ASSERT_EQ(entry.has_value(), c.deleteIsSent);
    if (entry) {
      EXPECT_EQ(entry->op, "delete");
      EXPECT_EQ(entry->version, 0);
    }
  }
}

TEST_F(PushTest, ACreateNeverSentStillVanishesOnDelete) {
  ASSERT_FALSE(engine_->LocalCreate("items", "x", Json{{"name", "A"}}));
  ASSERT_FALSE(engine_->LocalDelete("items", "x"));
  ASSERT_FALSE(engine_->Push().err);
  // Neither the create nor a delete may reach the server: it has not heard of the record, so the
  // two cancel out locally.
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_TRUE(outbox().empty());
}

}  // namespace
}  // namespace corb::sync::testing
