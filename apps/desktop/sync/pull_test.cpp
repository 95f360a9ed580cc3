// Pull and cursors.
#include "corb/timefmt.h"
#include "testing/engine_fixture.h"

namespace corb::sync::testing {
namespace {

using PullTest = EngineTest;

// Data, cursor and count are present in what this builds, even when the cursor is empty. Tests
// that need a member missing, repeated or of the wrong type write the body as text instead.
Json answer(Json data, const std::string& cursor, int64_t count) {
  return Json{{"data", std::move(data)}, {"cursor", cursor}, {"count", count}};
}

TEST_F(PullTest, CursorIsSentBackAndSurvivesARestart) {
  // Three replies serve four pulls. The fourth pull matters for its request alone, which shows the
  // cursor the third reply left behind.
  server_->script("GET", "/api/sync/pull",
                  {Reply{.body = answer(Json::array(), "c1", 0).dump()},
                   Reply{.body = answer(Json::array(), "", 0).dump()},
                   Reply{.body = answer(Json::array(), "c2", 0).dump()}});
  ASSERT_FALSE(engine_->Pull("invoices").err);
  ASSERT_FALSE(engine_->Pull("invoices").err);  // an empty cursor keeps the current one
  // After a reopen the cursor has to come from the database, so the third request also proves that
  // the empty cursor did not overwrite the stored "c1".
  reopen();
  ASSERT_FALSE(engine_->Pull("invoices").err);
  reopen();
  ASSERT_FALSE(engine_->Pull("invoices").err);
  auto seen = server_->requests("GET", "/api/sync/pull");
  ASSERT_EQ(seen.size(), 4u);
  // Without a stored cursor the parameter is left out altogether, not sent empty.
  EXPECT_EQ(seen[0].target, "/api/sync/pull?model=invoices");
  EXPECT_EQ(seen[1].target, "/api/sync/pull?model=invoices&since=c1");
  EXPECT_EQ(seen[2].target, "/api/sync/pull?model=invoices&since=c1");
  EXPECT_EQ(seen[3].target, "/api/sync/pull?model=invoices&since=c2");
}

TEST_F(PullTest, QueryValuesAreEscapedSoANameCannotAddParameters) {
  // This cursor holds characters with a meaning in a query: unescaped, "+" could be read as a
  // space and "&c=d" would become a parameter of its own.
  server_->on("GET", "/api/sync/pull", Reply{.body = answer(Json::array(), "a+b&c=d", 0).dump()});
  ASSERT_FALSE(engine_->Pull("items&since=zzz").err);
  ASSERT_FALSE(engine_->Pull("items&since=zzz").err);
  auto seen = server_->requests("GET", "/api/sync/pull");
  // The raw target is compared here because the decoded parameters alone would not show how "&"
  // and "=" were written (%26 and %3D).
  EXPECT_EQ(seen[0].target, "/api/sync/pull?model=items%26since%3Dzzz");
  EXPECT_EQ(seen[0].param("model"), "items&since=zzz");
  EXPECT_FALSE(seen[0].params.count("since"));
  EXPECT_EQ(seen[1].param("since"), "a+b&c=d");
  // Model and since make two; a cursor cut at its "&" would give a third, "c".
  EXPECT_EQ(seen[1].params.size(), 2u);
}

TEST_F(PullTest, ObjectsAreStoredByTheirMembers) {
  Json data = Json::parse(R"([
    {"id": "a", "version": 3.9, "name": "A", "updated_at": "2024-05-01T09:30:00.123456Z"},
    {"id": "b", "version": "3", "_deleted": true},
    {"id": 12, "version": 1},
    {"version": 1},
    {"id": "", "version": 1},
    null,
    {"id": "c", "_deleted": "yes", "updated_at": "yesterday"}
  ])");
  // Of the seven entries, a, b and c are stored. The ones with a numeric, missing or empty id and
  // the null are skipped without failing the pull, and the count of 42 matches neither number, so
  // it can come from nowhere but the answer.
  answerPulls("items", answer(data, "c1", 42));
  auto pulled = engine_->Pull("items");
  ASSERT_FALSE(pulled.err) << pulled.err.message();
  EXPECT_EQ(pulled.value, 42);  // the server's count, whatever was skipped
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM sync_records"), 3);

  auto a = record("items", "a");
  // A fractional version is cut, not rounded: 3.9 becomes 3.
  EXPECT_EQ(a->version, 3);
  // 09:30:00 UTC on 1 May 2024 in Unix seconds; the fraction .123456 is dropped.
  EXPECT_EQ(a->updatedAt, 1714555800);
  EXPECT_FALSE(a->deleted);
  EXPECT_EQ(Json::parse(a->data), data[0]);
  auto b = record("items", "b");
  // A version sent as the text "3" is not converted; it counts as absent and gives 0.
  EXPECT_EQ(b->version, 0);
  EXPECT_TRUE(b->deleted);
  auto c = record("items", "c");
  // A "_deleted" that is not a boolean does not delete: "yes" is ignored.
  EXPECT_FALSE(c->deleted);
  // A time that cannot be parsed is replaced by the time of the pull. The tolerance of 2 seconds
  // covers the clock moving on between the save and this check.
  EXPECT_NEAR(double(c->updatedAt), double(nowUnix()), 2);

  // Pulled again, an existing copy takes the time of this pull.
  ASSERT_FALSE(engine_->Pull("items").err);
  EXPECT_NEAR(double(record("items", "a")->updatedAt), double(nowUnix()), 2);
}

TEST_F(PullTest, ARecordDeletedOnTheServerIsHiddenButCanStillBeChanged) {
  answerPulls("items", answer(Json::parse(R"([{"id":"x","version":2,"_deleted":true}])"), "", 1));
  ASSERT_FALSE(engine_->Pull("items").err);
  EXPECT_TRUE(engine_->LocalGet("items", "x").value.is_null());
  EXPECT_TRUE(engine_->LocalList("items").value.empty());
  // The local copy is hidden, yet it still supplies the base version: the update and the delete
  // that follows it end as one waiting delete against version 2.
  ASSERT_FALSE(engine_->LocalUpdate("items", "x", Json{{"name", "N"}}));
  ASSERT_FALSE(engine_->LocalDelete("items", "x"));
  auto entry = outboxOf("items", "x");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->op, "delete");
  EXPECT_EQ(entry->version, 2);
}

TEST_F(PullTest, TheServerCopyReplacesALocalEditButTheOutboxKeepsIt) {
  exec(R"(INSERT INTO sync_records VALUES ('items', 'x', '{"id":"x","name":"old"}', 1, 1, 0))");
  ASSERT_FALSE(engine_->LocalUpdate("items", "x", Json{{"name", "mine"}}));
  auto before = outboxOf("items", "x");
  // The server's copy is at version 2 while the waiting edit was made on version 1, so the two now
  // differ in both content and version.
  answerPulls("items", answer(Json::parse(R"([{"id":"x","version":2,"name":"theirs"}])"), "", 1));
  ASSERT_FALSE(engine_->Pull("items").err);
  EXPECT_EQ(engine_->LocalGet("items", "x").value["name"], "theirs");
  auto after = outboxOf("items", "x");
  ASSERT_TRUE(after);
  EXPECT_EQ(*after->data, *before->data);
  // The base stays 1 although the local copy is at 2. Moving it along would tell the server that
  // the edit had taken "theirs" into account, and the change could overwrite it without a
  // conflict.
  EXPECT_EQ(after->version, 1);
}

// A record is stored as the bytes the server sent, written compact when it came spaced out;
// members the engine reads count once, the last time they appear.
TEST_F(PullTest, RecordsKeepTheServersBytes) {
  struct Case {
    const char* sent;  // one object of "data"
    const char* stored;
    // Taken from the top level alone: a nested version of 9 is ignored and -3 is kept. 1e30 does
    // not fit and is clamped to INT64_MAX, and a missing version is 0.
    int64_t version;
    bool deleted;
  } cases[] = {
      {R"({"id":"a","n":1.50,"s":"caf\u00e9","version":2})",
       R"({"id":"a","n":1.50,"s":"caf\u00e9","version":2})", 2, false},
      {"{ \"id\" : \"a\",\n  \"t\": \"two  spaces\", \"x\": [1, {\"y\": 2}] }",
       R"({"id":"a","t":"two  spaces","x":[1,{"y":2}]})", 0, false},
      {R"({"id":"a","version":1,"version":7,"_deleted":true,"_deleted":false})",
       R"({"id":"a","version":1,"version":7,"_deleted":true,"_deleted":false})", 7, false},
      {R"({"id":"a","nested":{"version":9,"_deleted":true,"id":"b"},"version":-3})",
       R"({"id":"a","nested":{"version":9,"_deleted":true,"id":"b"},"version":-3})", -3, false},
      {R"({"version":1e30,"id":"a","_deleted":true})",
       R"({"version":1e30,"id":"a","_deleted":true})", INT64_MAX, true},
      {R"({"id":"a","q":"say \"hi\" \\ "})", R"({"id":"a","q":"say \"hi\" \\ "})", 0, false},
  };
  for (const Case& c : cases) {
    // The body is joined as text. Passing the object through Json first would merge repeated
    // members and rewrite numbers, and the bytes under test would be lost.
    std::string body = std::string(R"({"data":[)") + c.sent + R"(],"cursor":"c","count":1})";
    server_->on("GET", "/api/sync/pull", Reply{.body = body});
    auto pulled = engine_->Pull("items");
    ASSERT_FALSE(pulled.err) << c.sent << ": " << pulled.err.message();
    // All cases use the id "a", so each pull has to replace the row of the case before it.
    auto stored = record("items", "a");
    ASSERT_TRUE(stored) << c.sent;
    EXPECT_EQ(stored->data, c.stored) << c.sent;
    EXPECT_EQ(stored->version, c.version) << c.sent;
    EXPECT_EQ(stored->deleted, c.deleted) << c.sent;
  }
  // A repeated "id": the last one names the record.
  server_->on("GET", "/api/sync/pull",
              Reply{.body = R"({"data":[{"id":"x","id":"b"},{"id":"c","id":5}],"count":2})"});
  ASSERT_FALSE(engine_->Pull("other").err);
  EXPECT_TRUE(record("other", "b"));
  EXPECT_FALSE(record("other", "x"));
  // The last "id" of this object is the number 5, which names no record. The object is skipped;
  // the earlier "c" is not used in its place.
  EXPECT_FALSE(record("other", "c"));
}

TEST_F(PullTest, TheAnswersMembersAreCheckedWhereverTheyStand) {
  struct Case {
    const char* body;
    // Where two members are wrong, the position in the text does not decide which is reported:
    // with "count" before "data", the error is still about data. The count 18446744073709551615 is
    // 2^64 - 1, too large for a signed 64-bit integer.
    const char* error;  // "" when the answer is accepted
  } cases[] = {
      {R"({"count":"x","data":5})", "decoding pull response: data is not a list"},
      {R"({"data":5,"data":[]})", ""},  // the last "data" counts
      {R"({"data":[],"data":[7]})",
       "decoding pull response: data holds a value that is not an object"},
      {R"({"cursor":1,"cursor":"c"})", ""},
      {R"({"has_more":"yes"})", "decoding pull response: has_more is not a boolean"},
      {R"({"total":-1})", "decoding pull response: total is not a count"},
      {R"({"count":18446744073709551615})", "decoding pull response: count is not an integer"},
      {R"({"other":{"data":5,"cursor":1},"list":[[{"id":1}]]})", ""},
      {R"(null)", ""},
      {R"("text")", "decoding pull response: answer is not a JSON object"},
      {R"({"data":[]} {})", "decoding pull response: "},
  };
  for (const Case& c : cases) {
    server_->on("GET", "/api/sync/pull", Reply{.body = c.body});
    auto pulled = engine_->Pull("items");
    // Every message starts with "", so the prefix check below would pass for an accepted answer
    // whatever happened; success needs a branch of its own.
    if (std::string(c.error).empty()) {
      EXPECT_FALSE(pulled.err) << c.body << ": " << pulled.err.message();
    } else {
      ASSERT_TRUE(pulled.err) << c.body;
      EXPECT_TRUE(pulled.err.message().starts_with(c.error)) << pulled.err.message();
    }
  }
}

TEST_F(PullTest, MalformedAnswersChangeNothing) {
  const char* bodies[] = {
      "not json",
      R"({"data":{"id":"a"}})",
      R"({"data":[1]})",
      R"({"data":[],"cursor":5})",
      R"({"data":[],"count":1.5})",
      R"([])",
  };
  for (const char* body : bodies) {
    server_->on("GET", "/api/sync/pull", Reply{.body = body});
    auto pulled = engine_->Pull("items");
    ASSERT_TRUE(pulled.err) << body;
    EXPECT_TRUE(pulled.err.message().starts_with("decoding pull response: "))
        << pulled.err.message();
  }
  // A valid object is not saved when the rest of the answer is malformed.
  server_->on("GET", "/api/sync/pull", Reply{.body = R"({"data":[{"id":"a"}],"cursor":[]})"});
  EXPECT_TRUE(engine_->Pull("items").err);
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM sync_records"), 0);
  // No answer in this test was accepted, so there must not be even an empty cursor row.
  EXPECT_EQ(countOf("SELECT COUNT(*) FROM sync_cursors"), 0);
}

TEST_F(PullTest, AStoreFailureKeepsEarlierObjectsAndTheOldCursor) {
  // Sets a known cursor first, so that the failed pull below has something it could wrongly
  // replace.
  answerPulls("items", answer(Json::array(), "c1", 0));
  ASSERT_FALSE(engine_->Pull("items").err);
  // RAISE(ABORT) undoes just the refused insert and leaves the rows written before it, which is
  // what lets "a" survive. Its text becomes the message of the pull's error.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON sync_records WHEN NEW.id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  answerPulls("items", answer(Json::parse(R"([{"id":"a"},{"id":"bad"},{"id":"c"}])"), "c2", 3));
  auto pulled = engine_->Pull("items");
  EXPECT_EQ(pulled.err.message(), "disk says no");
  // The answer's count of 3 is not passed on when the save stops halfway.
  EXPECT_EQ(pulled.value, 0);
  EXPECT_TRUE(record("items", "a"));
  EXPECT_FALSE(record("items", "c"));
  EXPECT_EQ(raw().queryText("SELECT value FROM sync_cursors WHERE model = 'items'").value, "c1");

  exec("DROP TRIGGER refuse");
  // The same answer is served again. Saving "a" a second time does no harm, and that is why
  // keeping the old cursor is enough to recover.
  ASSERT_FALSE(engine_->Pull("items").err);
  auto seen = server_->requests("GET", "/api/sync/pull");
  EXPECT_EQ(seen.back().param("since"), "c1");  // the failed answer is asked for again
  EXPECT_TRUE(record("items", "c"));
  EXPECT_EQ(raw().queryText("SELECT value FROM sync_cursors WHERE model = 'items'").value, "c2");
}

TEST_F(PullTest, APageWalkThatFailsKeepsThePagesBeforeTheFailureAndTheirCursor) {
  // Pages "1" and "2" come whole; the third answer fails, by the server or by the store.
  struct Case {
    const char* name;
    Reply third;
    std::string error;
  };
  std::vector<Case> cases = {
      {"request fails", Reply{.status = 500, .body = "boom"}, "api /api/sync/pull: 500: boom"},
      {"save fails",
       Reply{.body = R"({"data":[{"id":"3"},{"id":"bad"}],"cursor":"3","has_more":true})"},
       "disk says no"},
  };
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON sync_records WHEN NEW.id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM sync_records; DELETE FROM sync_cursors");
    reopen();  // forgets the cached cursor
    // The cursor a request carries selects its page: none gives page 1, "1" gives page 2 and "2"
    // gives the failing answer. These pages claim has_more, so the walk cannot end before the
    // failure.
    server_->on("GET", "/api/sync/pull", [&c](const Recorded& r) {
      std::string since = r.param("since");
      if (since == "2") return c.third;
      // One value serves as both the record's id and the new cursor, so the stored records show
      // which pages were saved.
      std::string next = since.empty() ? "1" : "2";
      return Reply{.body = R"({"data":[{"id":")" + next + R"("}],"cursor":")" + next +
                           R"(","count":1,"has_more":true})"};
    });
    EXPECT_EQ(engine_->PullAll({"items"}).message(), c.error);
    EXPECT_TRUE(record("items", "1"));
    EXPECT_TRUE(record("items", "2"));
    // The cursor is saved page by page, so a later pull resumes at the third page instead of
    // starting over.
    EXPECT_EQ(raw().queryText("SELECT value FROM sync_cursors WHERE model = 'items'").value, "2");
  }
}

TEST_F(PullTest, PullAllGoesOnAfterAFailureAndReturnsTheFirst) {
  // Two models fail with different errors, since one failure could not show whether the first or
  // the last is returned.
  server_->on("GET", "/api/sync/pull", [](const Recorded& r) {
    if (r.param("model") == "b") return Reply{.status = 500, .body = "boom"};
    if (r.param("model") == "c") return Reply{.status = 502, .body = "later"};
    return Reply{.body = R"({"data":[{"id":"x"}],"cursor":"k","count":1})"};
  });
  Error err = engine_->PullAll({"a", "b", "c", "d"});
  EXPECT_EQ(err.message(), "api /api/sync/pull: 500: boom");
  std::vector<std::string> models;
  for (const auto& r : server_->requests()) models.push_back(r.param("model"));
  // One request per model, in the order given: a failed model is neither retried nor a reason to
  // leave out "d".
  EXPECT_EQ(models, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(record("d", "x"));
  EXPECT_FALSE(engine_->Status().syncing);
}

}  // namespace
}  // namespace corb::sync::testing
