// Local records and the outbox rule (coalescing), without any server traffic.
#include <functional>
#include <regex>

#include "corb/timefmt.h"
#include "state.h"
#include "testing/engine_fixture.h"

namespace corb::sync::testing {
namespace {

using LocalTest = EngineTest;

// Each row pins one rule of the slug. A run of characters outside ASCII letters and digits becomes
// a single dash, so the "é" and the space of "Café Noir" give "caf-noir", and a dash that would
// stand at either end is dropped, so "Ärger" gives "rger". The last input is split into two
// literals because "\xffb" would be read as one hex escape.
TEST(ClientSlug, TrimsLowerCasesAndJoinsWithDashes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  Acme Supplies Ltd. ", "acme-supplies-ltd"},
      {"Café Noir", "caf-noir"},
      {"!!!", ""},
      {"", ""},
      {"\u00a0\u2003Office Rent\u3000", "office-rent"},  // Unicode white space at both ends
      {"ABC--def__42", "abc-def-42"},
      {"\u212aelvin", "kelvin"},  // the Kelvin sign lower-cases to an ASCII "k"
      {"Ärger", "rger"},
      {"a\xff"
       "b",
       "a-b"},  // a byte that is not UTF-8 is not a letter
  };
  for (const auto& c : cases) EXPECT_EQ(clientSlug(c.in), c.out) << c.in;
}

// LocalCreate returns just an Error, so the id it made is learned by listing the model, which
// holds this one record.
TEST_F(LocalTest, CreateWithoutIdMakesOneAndFillsTheStandardMembers) {
  ASSERT_FALSE(engine_->LocalCreate("contacts", "", Json{{"name", "Acme"}}));
  auto list = engine_->LocalList("contacts").value;
  ASSERT_EQ(list.size(), 1u);
  const Json& rec = list[0];
  std::string id = rec["id"];
  // The shape is a version 7 UUID: the third group starts with 7 and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(rec["version"], 0);
  EXPECT_EQ(rec["slug"], "acme");
  EXPECT_TRUE(std::regex_match(rec["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  // Both times are filled from one reading of the clock, so they are equal even when the second
  // turns during the call.
  EXPECT_EQ(rec["created_at"], rec["updated_at"]);

  auto row = record("contacts", id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->version, 0);
  EXPECT_FALSE(row->deleted);
  auto entry = outboxOf("contacts", id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->op, "create");
  EXPECT_EQ(entry->version, 0);
  // The record and the outbox row are written from the same dumped text, so the whole objects can
  // be compared, with the filled members included.
  EXPECT_EQ(Json::parse(*entry->data), rec);
  EXPECT_FALSE(entry->sent);
}

// The id argument wins over the "id" member. The empty name is passed over as a slug source, so
// the slug comes from the title: "Rent" gives "rent".
TEST_F(LocalTest, CreateKeepsGivenValuesAndReplacesEmptyOnes) {
  ASSERT_FALSE(engine_->LocalCreate("accounts", "a1",
                                    Json{{"id", "other"},
                                         {"created_at", ""},
                                         {"updated_at", "2023-01-01T00:00:00Z"},
                                         {"name", ""},
                                         {"title", "Rent"},
                                         {"version", 7}}));
  Json a1 = engine_->LocalGet("accounts", "a1").value;
  EXPECT_EQ(a1["id"], "a1");
  EXPECT_NE(a1["created_at"], "");
  EXPECT_EQ(a1["updated_at"], "2023-01-01T00:00:00Z");
  EXPECT_EQ(a1["slug"], "rent");
  EXPECT_EQ(a1["version"], 7);  // the member is kept; the column says 0
  EXPECT_EQ(record("accounts", "a1")->version, 0);

  // A null version counts as missing and becomes 0, while a slug that was given is kept although a
  // name is there to derive one from.
  ASSERT_FALSE(engine_->LocalCreate("accounts", "a2",
                                    Json{{"slug", "x"}, {"name", "Y"}, {"version", nullptr}}));
  Json a2 = engine_->LocalGet("accounts", "a2").value;
  EXPECT_EQ(a2["slug"], "x");
  EXPECT_EQ(a2["version"], 0);

  // A number and a null both fail the non-empty text test, so neither source yields a slug and the
  // member is left out rather than set to an empty string.
  ASSERT_FALSE(engine_->LocalCreate("accounts", "a3", Json{{"name", 5}, {"title", nullptr}}));
  EXPECT_FALSE(engine_->LocalGet("accounts", "a3").value.contains("slug"));

  // An array is turned away before the transaction starts. Null data would pass, as it is taken
  // for an empty object.
  EXPECT_EQ(engine_->LocalCreate("accounts", "a4", Json::array()).message(),
            "local create: record is not a JSON object");
}

TEST_F(LocalTest, CreateOverwritesAnExistingCopyAndItsVersion) {
  // The values are in column order: model, id, data, version, updated_at, deleted. The stored
  // version 6 must fall to 0, since a create saves its record with version 0 whatever was there
  // before.
  exec("INSERT INTO sync_records VALUES ('items', 'i1', '{\"id\":\"i1\"}', 6, 1, 0)");
  ASSERT_FALSE(engine_->LocalCreate("items", "i1", Json{{"name", "New"}}));
  EXPECT_EQ(record("items", "i1")->version, 0);
  EXPECT_EQ(engine_->LocalGet("items", "i1").value["name"], "New");
}

// The patch replaces top-level members whole: "address" loses its city instead of gaining a street
// beside it, and a null is stored as a null, not taken as a removal. The "id" in the patch is
// overwritten with the argument after the merge.
TEST_F(LocalTest, UpdateMergesOneLevelDeepAndKeepsTheVersionColumn) {
  exec(R"(INSERT INTO sync_records VALUES ('contacts', 'c1',
          '{"id":"c1","name":"Old","address":{"city":"Ghent"},"note":"n","updated_at":"u"}',
          4, 1, 0))");
  ASSERT_FALSE(engine_->LocalUpdate(
      "contacts", "c1",
      Json{
          {"id", "other"}, {"name", "New"}, {"address", {{"street", "Main"}}}, {"note", nullptr}}));
  Json c1 = engine_->LocalGet("contacts", "c1").value;
  EXPECT_EQ(c1, Json::parse(R"({"id":"c1","name":"New","address":{"street":"Main"},"note":null,
                                "updated_at":"u"})"));
  auto row = record("contacts", "c1");
  EXPECT_EQ(row->version, 4);
  // The time moves in the column, while the "updated_at" member inside the data keeps its "u". The
  // tolerance of 2 allows for the clock running on between the write and this check.
  EXPECT_NEAR(double(row->updatedAt), double(nowUnix()), 2);
  auto entry = outboxOf("contacts", "c1");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->op, "update");
  // The base version is the one read from the record's column in the same transaction, so the
  // server can tell which state the edit was made on.
  EXPECT_EQ(entry->version, 4);
  EXPECT_EQ(Json::parse(*entry->data), c1);
}

// The record half returns its error before the outbox half is called, so there is no row to take
// back.
TEST_F(LocalTest, UpdateOfAMissingRecordFailsAndQueuesNothing) {
  EXPECT_EQ(engine_->LocalUpdate("contacts", "nope", Json{{"a", 1}}).message(),
            "local update: contacts/nope not found");
  EXPECT_TRUE(outbox().empty());
}

// LocalUpdate looks the record up without regard to its deleted mark, but LocalGet filters on it.
// The update therefore finds the row and leaves the mark set.
TEST_F(LocalTest, UpdateOfARecordDeletedOnTheServerSucceedsButStaysHidden) {
  exec(R"(INSERT INTO sync_records VALUES ('items', 'i1', 'not json', 2, 1, 1))");
  ASSERT_FALSE(engine_->LocalUpdate("items", "i1", Json{{"name", "N"}}));
  EXPECT_TRUE(engine_->LocalGet("items", "i1").value.is_null());
  // Stored data that was not an object counts as an empty one.
  EXPECT_EQ(Json::parse(record("items", "i1")->data), Json::parse(R"({"name":"N","id":"i1"})"));
}

// The version has to be read before the row goes, because afterwards the outbox row is the one
// place that holds it. A delete carries no data, so that column is NULL.
TEST_F(LocalTest, DeleteRemovesTheCopyAndQueuesItsVersion) {
  exec(R"(INSERT INTO sync_records VALUES ('items', 'i1', '{"id":"i1"}', 4, 1, 0))");
  ASSERT_FALSE(engine_->LocalDelete("items", "i1"));
  EXPECT_FALSE(record("items", "i1"));
  auto entry = outboxOf("items", "i1");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->op, "delete");
  EXPECT_EQ(entry->version, 4);
  EXPECT_FALSE(entry->data);

  // Deleting a record that has no local copy is not an error: the record half does nothing, and
  // the delete is still queued with the base version left at 0.
  ASSERT_FALSE(engine_->LocalDelete("items", "never-stored"));
  auto ghost = outboxOf("items", "never-stored");
  ASSERT_TRUE(ghost);
  EXPECT_EQ(ghost->op, "delete");
  EXPECT_EQ(ghost->version, 0);
}

// The create was not marked sent, so the delete that meets it removes the waiting row instead of
// turning it into a delete.
TEST_F(LocalTest, CreateThenDeleteBeforeAnyPushLeavesNothing) {
  ASSERT_FALSE(engine_->LocalCreate("items", "i1", Json{{"name", "A"}}));
  ASSERT_FALSE(engine_->LocalDelete("items", "i1"));
  EXPECT_FALSE(record("items", "i1"));
  EXPECT_TRUE(outbox().empty());
}

TEST_F(LocalTest, CreateThenUpdateKeepsOneCreateRowWithTheFirstQueueTime) {
  ASSERT_FALSE(engine_->LocalCreate("items", "i1", Json{{"name", "A"}}));
  // A queue time far in the past makes a rewrite visible. Without it, two changes within the same
  // second would carry equal times and the check below would prove nothing.
  exec("UPDATE sync_outbox SET created_at = 100");
  ASSERT_FALSE(engine_->LocalUpdate("items", "i1", Json{{"price", 5}}));
  auto rows = outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].op, "create");
  EXPECT_EQ(rows[0].createdAt, 100);
  // The waiting data is replaced, not merged. The name survives because LocalUpdate queues the
  // full merged record, and the op stays "create" because folding an update in does not touch it.
  EXPECT_EQ(Json::parse(*rows[0].data)["price"], 5);
  EXPECT_EQ(Json::parse(*rows[0].data)["name"], "A");
}

TEST_F(LocalTest, GetAndListReadOnlyVisibleParsableRecordsNewestFirst) {
  // A missing record is a null value without an error, so callers must tell "not there" from
  // "could not be read" by looking at both.
  EXPECT_TRUE(engine_->LocalGet("items", "none").value.is_null());
  EXPECT_FALSE(engine_->LocalGet("items", "none").err);
  auto empty = engine_->LocalList("items");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value.is_array());
  EXPECT_TRUE(empty.value.empty());

  // The two unusable rows have the newest time, 500, so they are met first. Skipping them must not
  // leave a comma at the head of the list, which is why the comma depends on the text built so far
  // and not on the row count.
  exec(R"(INSERT INTO sync_records VALUES
          ('items', 'old', '{"id":"old"}', 1, 100, 0),
          ('items', 'new', '{"id":"new"}', 1, 300, 0),
          ('items', 'gone', '{"id":"gone"}', 1, 400, 1),
          ('items', 'broken', '{oops', 1, 500, 0),
          ('items', 'array', '[1]', 1, 500, 0),
          ('other', 'x', '{"id":"x"}', 1, 200, 0))");
  auto list = engine_->LocalList("items").value;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "new");
  EXPECT_EQ(list[1]["id"], "old");
  EXPECT_TRUE(engine_->LocalGet("items", "gone").value.is_null());
  // A single read reports damaged data as an error, whereas the list leaves the row out so that
  // one bad record does not hide the others.
  EXPECT_TRUE(engine_->LocalGet("items", "broken").err);
  EXPECT_EQ(engine_->LocalGet("items", "old").value, Json::parse(R"({"id":"old"})"));
}

// The list as text is the stored texts joined: what each row holds reaches the page unchanged,
// and only rows that hold one JSON object are in it.
TEST_F(LocalTest, ListTextJoinsTheStoredObjectsAsTheyAre) {
  EXPECT_EQ(engine_->LocalListText("items").value, "[]");
  exec(
      "INSERT INTO sync_records VALUES "
      "('items', 'a', '{\"id\":\"a\",\"n\":1.50,\"s\":\"caf\\u00e9\"}', 1, 600, 0), "
      "('items', 'spaced', ' {\"id\": \"spaced\"}\n', 1, 500, 0), "
      "('items', 'bom', X'EFBBBF7B226964223A22626F6D227D', 1, 400, 0), "
      "('items', 'blob', CAST('{\"id\":\"blob\"}' AS BLOB), 1, 300, 0), "
      "('items', 'bad-utf8', X'7B226964223A22FF227D', 1, 250, 0), "
      "('items', 'two', '{\"id\":\"x\"}{\"id\":\"y\"}', 1, 200, 0), "
      "('items', 'text', '\"{}\"', 1, 150, 0), "
      "('items', 'empty', '', 1, 120, 0), "
      "('items', 'null', NULL, 1, 110, 0), "
      "('items', 'gone', '{\"id\":\"gone\"}', 1, 700, 1)");
  auto text = engine_->LocalListText("items");
  ASSERT_FALSE(text.err) << text.err.message();
  EXPECT_EQ(text.value,
            "[{\"id\":\"a\",\"n\":1.50,\"s\":\"caf\\u00e9\"},{\"id\": \"spaced\"},"
            "{\"id\":\"bom\"},{\"id\":\"blob\"}]");
  // The tree form is the same list.
  EXPECT_EQ(engine_->LocalList("items").value, Json::parse(text.value));
}

// The coalescing table: a new change of an entity folds into the row already waiting.
TEST_F(LocalTest, CoalescingTable) {
  // When the incoming change is not a delete, the waiting op is kept and the data replaced, so
  // "delete" followed by "create" remains a "delete" that carries data. Where the row does not
  // stay, the last three members are not looked at.
  struct Case {
    const char* waiting;
    const char* incoming;
    bool sent;
    bool rowStays;
    const char* op;   // op afterwards
    bool dataIsNew;   // data replaced by the new state (otherwise NULL)
    int64_t version;  // base version afterwards
  } cases[] = {
      {"create", "create", false, true, "create", true, 3},
      {"create", "update", false, true, "create", true, 3},
      {"create", "delete", false, false, "", false, 0},
      {"create", "delete", true, true, "delete", false, 0},  // the server may hold it
      {"update", "create", false, true, "update", true, 3},
      {"update", "update", false, true, "update", true, 3},
      {"update", "delete", false, true, "delete", false, 3},
      {"delete", "create", false, true, "delete", true, 3},
      {"delete", "update", false, true, "delete", true, 3},
      {"delete", "delete", false, true, "delete", false, 3},
      {"create", "update", true, true, "create", true, 3},
      {"update", "delete", true, true, "delete", false, 3},
      {"delete", "update", true, true, "delete", true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.waiting) + " + " + c.incoming + (c.sent ? " (sent)" : ""));
    exec("DELETE FROM sync_outbox; DELETE FROM sync_records;");
    // The waiting row starts with values that no change made here would write, such as time 100
    // and server version 9, so each check shows whether a column was kept or rewritten.
    // LocalCreate passes base version 0, yet the table expects 3 after it: folding keeps the
    // version of the waiting row.
    exec(std::string("INSERT INTO sync_records VALUES ('items', 'e', '{\"id\":\"e\"}', 3, 1, 0);") +
         "INSERT INTO sync_outbox (model, entity_id, op, data, version, created_at, has_conflict, "
         "server_data, server_version, conflict_msg, sent, revision) VALUES ('items', 'e', '" +
         c.waiting + "', '{\"id\":\"e\",\"old\":1}', 3, 100, 1, '{\"s\":1}', 9, 'conflict', " +
         (c.sent ? "1" : "0") + ", 0)");
    Error err;
    std::string incoming = c.incoming;
    if (incoming == "create") err = engine_->LocalCreate("items", "e", Json{{"new", 1}});
    if (incoming == "update") err = engine_->LocalUpdate("items", "e", Json{{"new", 1}});
    if (incoming == "delete") err = engine_->LocalDelete("items", "e");
    ASSERT_FALSE(err) << err.message();

    auto rows = outbox();
    if (!c.rowStays) {
      EXPECT_TRUE(rows.empty());
      continue;
    }
    ASSERT_EQ(rows.size(), 1u);
    const OutboxEntry& e = rows[0];
    EXPECT_EQ(e.op, c.op);
    if (c.dataIsNew) {
      ASSERT_TRUE(e.data);
      EXPECT_EQ(Json::parse(*e.data)["new"], 1);
      // The member "old" is in the waiting row but not in the record, so its absence shows that
      // the queued data was replaced and not merged with what was waiting.
      EXPECT_FALSE(Json::parse(*e.data).contains("old"));
    } else {
      EXPECT_FALSE(e.data);
    }
    EXPECT_EQ(e.version, c.version);
    EXPECT_EQ(e.createdAt, 100);
    EXPECT_FALSE(e.hasConflict);  // a new change makes a conflicted row wait again
    // Folding resets the conflict mark alone and leaves the server's copy, its version and the
    // message in place, so code reading them has to look at the mark first.
    EXPECT_EQ(e.serverData, std::optional<std::string>("{\"s\":1}"));
    EXPECT_EQ(e.serverVersion, 9);
    EXPECT_EQ(e.conflictMsg, "conflict");
  }
}

// A store that refuses one half of a change (a full disk, say) keeps neither half: a record
// changed without its outbox row would never reach the server.
TEST_F(LocalTest, AChangeTheStoreRefusesHalfWayLeavesNothingBehind) {
  ASSERT_FALSE(engine_->LocalCreate("contacts", "c1", Json{{"name", "Acme"}}));
  // The empty outbox also matters to the triggers below: with a row waiting for "c1", the change
  // would be folded in by an UPDATE and the trigger on INSERT would not fire.
  exec("DELETE FROM sync_outbox");  // as if pushed and settled
  // The first three cases fail in the second half, after the record was already written, and so
  // test the undoing. The last one fails in the first half and tests that nothing is queued after
  // it.
  struct Case {
    const char* name;
    const char* trigger;
    std::function<Error()> change;
  } cases[] = {
      {"create, outbox refused",
       "CREATE TRIGGER refuse BEFORE INSERT ON sync_outbox BEGIN SELECT RAISE(ABORT, 'no room'); "
       "END",
       [&] {
         return engine_->LocalCreate("contacts", "c2", Json{{"name", "Beta"}});
       }},
      {"update, outbox refused",
       "CREATE TRIGGER refuse BEFORE INSERT ON sync_outbox BEGIN SELECT RAISE(ABORT, 'no room'); "
       "END",
       [&] {
         return engine_->LocalUpdate("contacts", "c1", Json{{"name", "Acme Ltd"}});
       }},
      {"delete, outbox refused",
       "CREATE TRIGGER refuse BEFORE INSERT ON sync_outbox BEGIN SELECT RAISE(ABORT, 'no room'); "
       "END",
       [&] { return engine_->LocalDelete("contacts", "c1"); }},
      {"delete, record delete refused",
       "CREATE TRIGGER refuse BEFORE DELETE ON sync_records BEGIN SELECT RAISE(ABORT, 'no room'); "
       "END",
       [&] { return engine_->LocalDelete("contacts", "c1"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec(c.trigger);
    // RAISE(ABORT) takes back just the statement it refuses and leaves the transaction open. The
    // record write before it is undone only if the whole transaction is rolled back on the
    // returned error.
    EXPECT_EQ(c.change().message(), "no room");
    // The trigger goes before the next case because all of them create one under the same name.
    exec("DROP TRIGGER refuse");
    EXPECT_FALSE(record("contacts", "c2"));
    // One record serves the update and both deletes, so it must come through each case with its
    // first name for the next case to mean anything.
    auto kept = engine_->LocalGet("contacts", "c1").value;
    ASSERT_TRUE(kept.is_object());
    EXPECT_EQ(kept["name"], "Acme");
    EXPECT_EQ(countOf("SELECT COUNT(*) FROM sync_outbox"), 0);
  }
}
}  // namespace
}  // namespace corb::sync::testing
