// The outbox's invariants (listed at the top of outbox.cpp), each by a case that breaks when the
// invariant does, and reverting changes whose push answer was lost.
#include "state.h"
#include "testing/engine_fixture.h"
#include "testing/sync_model_server.h"

namespace corb::sync::testing {
namespace {

using OutboxInvariants = EngineTest;
using PushFate = corb::testing::SyncModelServer::PushFate;

const char* kRefuseRecordWrites =
    "CREATE TRIGGER refuse_update BEFORE UPDATE ON sync_records "
    "BEGIN SELECT RAISE(ABORT, 'no room'); END;"
    "CREATE TRIGGER refuse_delete BEFORE DELETE ON sync_records "
    "BEGIN SELECT RAISE(ABORT, 'no room'); END;";
const char* kAllowRecordWrites = "DROP TRIGGER refuse_update; DROP TRIGGER refuse_delete;";

// Everything of the outbox and the records, to compare before and after.
std::string snapshot(EngineTest& t) {
  std::string out;
  (void)t.raw().query(std::string("SELECT ") + kOutboxColumns + " FROM sync_outbox ORDER BY id", {},
                      [&](const sql::Row& r) {
                        for (int c = 0; c < 13; ++c) out += r.text(c) + "|";
                        out += "\n";
                      });
  (void)t.raw().query("SELECT model, id, data, version, deleted FROM sync_records ORDER BY id", {},
                      [&](const sql::Row& r) {
                        for (int c = 0; c < 5; ++c) out += r.text(c) + "|";
                        out += "\n";
                      });
  return out;
}

int64_t revisionOf(EngineTest& t, const std::string& id) {
  return t.raw()
      .queryInt("SELECT revision FROM sync_outbox WHERE model = 'items' AND entity_id = ?", {id})
      .value;
}

// Invariant 1: resolving and reverting change the outbox and the records together or not at
// all. A record write the store refuses (a full disk, say) leaves the outbox as it was.
TEST_F(OutboxInvariants, AReviewChangeTheStoreRefusesHalfWayLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::function<Error()> change;
  } cases[] = {
      {"resolve a conflict",
       [&] {
         return engine_->ResolveConflict("items", "u", Json{{"id", "u"}, {"n", 9}}, 9);
       }},
      {"revert a create never sent", [&] { return engine_->RevertChange("items", "c"); }},
      {"revert a sent create", [&] { return engine_->RevertChange("items", "s"); }},
      {"revert everything", [&] { return engine_->RevertAll(); }},
  };
  ASSERT_FALSE(engine_->SetForceOffline(true));  // reverts fetch nothing
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM sync_outbox; DELETE FROM sync_records;");
    exec(R"(INSERT INTO sync_records VALUES ('items', 'u', '{"id":"u","n":1}', 3, 1, 0))");
    ASSERT_FALSE(engine_->LocalUpdate("items", "u", Json{{"n", 2}}));
    exec("UPDATE sync_outbox SET has_conflict = 1, server_data = '{}', server_version = 9");
    ASSERT_FALSE(engine_->LocalCreate("items", "c", Json{{"name", "never sent"}}));
    ASSERT_FALSE(engine_->LocalCreate("items", "s", Json{{"name", "sent"}}));
    exec("UPDATE sync_outbox SET sent = 1 WHERE entity_id = 's'");
    std::string before = snapshot(*this);

    exec(kRefuseRecordWrites);
    EXPECT_EQ(c.change().message(), "no room");
    exec(kAllowRecordWrites);
    EXPECT_EQ(snapshot(*this), before);
  }
}

// Invariant 2: whatever changes an entity meets, it has at most one outbox row.
TEST_F(OutboxInvariants, OneRowPerEntityWhateverTheChanges) {
  struct Case {
    std::vector<std::string> changes;
    size_t rows;
  } cases[] = {
      {{"create", "update", "update"}, 1},           {{"create", "create"}, 1},
      {{"update", "create", "update"}, 1},           {{"update", "delete", "delete"}, 1},
      {{"delete", "create", "update"}, 1},           {{"create", "delete"}, 0},
      {{"create", "delete", "create", "update"}, 1},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& change : c.changes) trace += change + " ";
    SCOPED_TRACE(trace);
    exec("DELETE FROM sync_outbox; DELETE FROM sync_records;");
    exec(R"(INSERT INTO sync_records VALUES ('items', 'x', '{"id":"x"}', 3, 1, 0))");
    for (const auto& change : c.changes) {
      Error err;
      if (change == "create") err = engine_->LocalCreate("items", "x", Json{{"n", 1}});
      if (change == "update") {
        if (!record("items", "x"))
          exec(R"(INSERT INTO sync_records VALUES ('items', 'x', '{}', 3, 1, 0))");
        err = engine_->LocalUpdate("items", "x", Json{{"n", 2}});
      }
      if (change == "delete") err = engine_->LocalDelete("items", "x");
      ASSERT_FALSE(err) << err.message();
    }
    EXPECT_EQ(outbox().size(), c.rows);
  }
}

// Invariant 3: each change that rewrites a waiting row raises its revision, so that the answer
// to an earlier state can never remove it.
TEST_F(OutboxInvariants, EveryFoldedChangeRaisesTheRevision) {
  exec(R"(INSERT INTO sync_records VALUES ('items', 'x', '{"id":"x"}', 3, 1, 0))");
  ASSERT_FALSE(engine_->LocalCreate("items", "x", Json{{"n", 0}}));
  exec("UPDATE sync_outbox SET sent = 1");
  struct Step {
    const char* name;
    std::function<Error()> change;
  } steps[] = {
      {"update",
       [&] {
         return engine_->LocalUpdate("items", "x", Json{{"n", 1}});
       }},
      {"create again",
       [&] {
         return engine_->LocalCreate("items", "x", Json{{"n", 2}});
       }},
      {"resolve",
       [&] {
         exec("UPDATE sync_outbox SET has_conflict = 1");
         return engine_->ResolveConflict("items", "x", Json{{"id", "x"}, {"n", 3}}, 0);
       }},
      {"revert the sent create", [&] { return engine_->RevertChange("items", "x"); }},
      {"create over the delete",
       [&] {
         return engine_->LocalCreate("items", "x", Json{{"n", 4}});
       }},
      {"delete", [&] { return engine_->LocalDelete("items", "x"); }},
  };
  int64_t last = revisionOf(*this, "x");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Error err = step.change();
    ASSERT_FALSE(err) << err.message();
    ASSERT_EQ(outbox().size(), 1u);
    int64_t now = revisionOf(*this, "x");
    EXPECT_GT(now, last);
    last = now;
  }
}

// ---- Reverting a change whose push answer was lost (invariant 7) ----

class RevertAfterALostAnswer : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    model_ = std::make_unique<corb::testing::SyncModelServer>(*server_);
  }
  // Offline mode switched in the store: switching it off through the engine would also start
  // its catch-up pass, which would push beside the test.
  void setOffline(bool on) {
    exec(std::string(
             "INSERT OR REPLACE INTO sync_settings (key, value) VALUES ('force_offline', '") +
         (on ? "1" : "0") + "')");
  }
  // Pushes the waiting change; the server applies it (or not) and its answer never arrives.
  void pushAndLoseTheAnswer(PushFate fate) {
    model_->setPushFate(fate);
    EXPECT_TRUE(engine_->Push().err);
    model_->setPushFate(PushFate::Answered);
  }
  std::unique_ptr<corb::testing::SyncModelServer> model_;
};

// A create the server applied comes back after the revert unless a delete follows it; one the
// server never saw is simply gone.
TEST_F(RevertAfterALostAnswer, ARevertedSentCreateIsDeletedOnTheServerToo) {
  for (PushFate fate : {PushFate::AppliedAnswerLost, PushFate::LostUnapplied}) {
    bool applied = fate == PushFate::AppliedAnswerLost;
    std::string id = applied ? "applied" : "unapplied";
    SCOPED_TRACE(id);
    ASSERT_FALSE(engine_->LocalCreate("items", id, Json{{"name", "A"}}));
    pushAndLoseTheAnswer(fate);
    EXPECT_EQ(model_->get("items", id).has_value(), applied);

    ASSERT_FALSE(engine_->RevertChange("items", id));
    EXPECT_TRUE(engine_->LocalGet("items", id).value.is_null());
    auto queued = outboxOf("items", id);
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->op, "delete");
    EXPECT_EQ(queued->version, 0);

    auto pushed = engine_->Push();
    ASSERT_FALSE(pushed.err) << pushed.err.message();
    if (applied) {
      // The server holds the record and asks for the delete to be confirmed against its
      // version, as with any delete made without knowing the server's copy.
      auto conflict = outboxOf("items", id);
      ASSERT_TRUE(conflict && conflict->hasConflict);
      ASSERT_FALSE(engine_->ResolveConflict("items", id, Json::parse(*conflict->serverData),
                                            conflict->serverVersion));
      ASSERT_FALSE(engine_->Push().err);
    }
    EXPECT_FALSE(outboxOf("items", id));
    EXPECT_FALSE(model_->get("items", id));
    ASSERT_FALSE(engine_->Pull("items").err);
    EXPECT_TRUE(engine_->LocalGet("items", id).value.is_null());
  }
}

// A reverted update or delete that the server applied although its answer was lost: the local
// copy becomes the server's, with its version, so the next edit meets no false conflict. With
// offline mode on, the next pull of the model brings it (in full, as its cursor was forgotten).
TEST_F(RevertAfterALostAnswer, ARevertedSentUpdateOrDeleteGivesBackTheServersCopy) {
  struct Case {
    const char* op;
    bool offline;
  } cases[] = {{"update", false}, {"update", true}, {"delete", false}, {"delete", true}};
  for (const Case& c : cases) {
    std::string id = std::string(c.op) + (c.offline ? "-offline" : "-online");
    SCOPED_TRACE(id);
    setOffline(false);
    model_->put("items", id, Json{{"name", "server"}});
    ASSERT_FALSE(engine_->Pull("items").err);
    if (std::string(c.op) == "update")
      ASSERT_FALSE(engine_->LocalUpdate("items", id, Json{{"name", "mine"}}));
    else
      ASSERT_FALSE(engine_->LocalDelete("items", id));
    pushAndLoseTheAnswer(PushFate::AppliedAnswerLost);
    setOffline(c.offline);

    ASSERT_FALSE(engine_->RevertChange("items", id));
    EXPECT_FALSE(outboxOf("items", id));
    if (c.offline) {
      ASSERT_FALSE(engine_->Pull("items").err);
    }
    auto onServer = model_->get("items", id);
    EXPECT_EQ(engine_->LocalGet("items", id).value, onServer ? *onServer : Json(nullptr));
    EXPECT_EQ(record("items", id)->version, model_->version("items", id));

    if (onServer) {
      ASSERT_FALSE(engine_->LocalUpdate("items", id, Json{{"name", "next edit"}}));
      auto pushed = engine_->Push();
      ASSERT_FALSE(pushed.err) << pushed.err.message();
      EXPECT_EQ(pushed.value.conflicts, 0);
      EXPECT_EQ((*model_->get("items", id))["name"], "next edit");
    }
  }
}

}  // namespace
}  // namespace corb::sync::testing
