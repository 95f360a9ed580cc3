// Pull pages and cursors, push with versions, conflicts, tombstones, and the settling of
// retried creates and deletes.
#include "auth/users.h"
#include "corb/ids.h"
#include "db/store.h"
#include "testing/server_fixture.h"

namespace corb::server::testing {
namespace {

// Each test starts from a fresh setupCompany call whose token signs the requests, so tests can
// name records freely. Changes go in through the push route and are read back through pull, which
// checks both directions of the sync against the same stored records. Where a case needs a bulk
// start or a look at the activity log, the test goes to app->db() directly.
class Sync : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    token = setupCompany();
  }
  // Leaves out since when it is empty, so the server reads from sequence number 0. The status is
  // expected to be 200 here, so cases that should be refused call get directly instead of this
  // helper.
  Json pull(const std::string& model, const std::string& since = "") {
    auto r = get("/api/sync/pull?model=" + model + (since.empty() ? "" : "&since=" + since), token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json;
  }
  // The model is fixed to contacts; tests for other models spell out the whole change object. With
  // the default null data the push route skips its size check, which suits deletes.
  Json change(const std::string& op, const std::string& id, int64_t version, Json data = nullptr) {
    return {{"op", op}, {"model", "contacts"}, {"id", id}, {"version", version}, {"data", data}};
  }
  std::string token;
};

// 1,205 records do not fit one page of 1,000, so the pages must come out as 1,000, then 205, then
// none. Each pull continues from the cursor of the one before, which is how a client is expected
// to walk the changes.
TEST_F(Sync, PullPagesThroughChangesInOrderWithTombstones) {
  // 1,205 contacts written in one go, straight into the books.
  EXPECT_FALSE(app->db().transaction([&](sql::Conn& c) -> Error {
    for (int i = 0; i < 1205; ++i) {
      Json rec = {
          {"id", ids::New()}, {"name", "Contact " + std::to_string(i)}, {"kind", "customer"}};
      store::put(c, "contacts", rec);
    }
    // An empty Error reads as false, and that is what the EXPECT_FALSE around the transaction
    // checks.
    return {};
  }));
  auto first = pull("contacts");
  // An ASSERT, since the steps below take their cursor and record from these pages.
  ASSERT_EQ(first["data"].size(), 1000u);
  EXPECT_EQ(first["count"], 1000);
  EXPECT_EQ(first["has_more"], true);
  // total counts all changes past the cursor sent, not those on the page: 1,205 > 1,000 makes
  // has_more true.
  EXPECT_EQ(first["total"], 1205);
  for (const auto& rec : first["data"]) {
    for (const char* key : {"id", "version", "created_at", "updated_at"})
      EXPECT_TRUE(rec.contains(key));
  }
  std::string cursor = first["cursor"];
  // The cursor is the sequence number of the last record on the first page, so the count starts
  // after it: 1,205 - 1,000 = 205, and 205 > 205 is false for has_more.
  auto second = pull("contacts", cursor);
  EXPECT_EQ(second["count"], 205);
  EXPECT_EQ(second["has_more"], false);
  EXPECT_EQ(second["total"], 205);
  // With no rows to read, the server's last stays at the cursor it was given, so a caller who is
  // up to date can keep asking with the same value.
  auto third = pull("contacts", second["cursor"]);
  EXPECT_EQ(third["count"], 0);
  EXPECT_EQ(third["total"], 0);
  EXPECT_EQ(third["cursor"], second["cursor"]);  // nothing new: the same place

  // A delete reaches the next pull as a tombstone, after the earlier changes.
  std::string id = second["data"][0]["id"];
  // The delete must name the version it is based on, so it is read from the pulled copy rather
  // than assumed.
  int64_t version = second["data"][0]["version"];
  auto results = push(token, {change("delete", id, version)});
  ASSERT_TRUE(results[0]["ok"].get<bool>()) << results.dump();
  // The record was already pulled on the second page; it comes back because the delete gave it a
  // new sequence number past that cursor.
  auto fourth = pull("contacts", second["cursor"]);
  ASSERT_EQ(fourth["count"], 1);
  EXPECT_EQ(fourth["data"][0]["id"], id);
  EXPECT_TRUE(fourth["data"][0]["_deleted"].get<bool>());
  // A delete counts as a change of its own, so the tombstone is one version above the deleted
  // record.
  EXPECT_EQ(fourth["data"][0]["version"], version + 1);

  // The model name is checked before the permission, so an unknown model is a 400 and not a 403.
  EXPECT_EQ(get("/api/sync/pull?model=secrets", token).status, 400);
  // A cursor may hold digits only; letters are refused instead of being read as 0, which would
  // start the whole download again.
  EXPECT_EQ(get("/api/sync/pull?model=contacts&since=abc", token).status, 400);
  EXPECT_EQ(get("/api/sync/pull?model=contacts").status, 401);
}

// Follows one record through versions 1, 2 and 3. An update succeeds when it names the version the
// server holds, and the refusal of a stale one must bring enough back for the client to merge.
TEST_F(Sync, StaleUpdatesConflictWithTheServersCopy) {
  std::string id = ids::New();
  // A create is sent with base version 0 and the stored record starts at version 1.
  auto created = push(token, {change("create", id, 0, {{"name", "Acme"}, {"kind", "customer"}})});
  ASSERT_EQ(created[0]["new_version"], 1);
  auto updated =
      push(token, {change("update", id, 1, {{"name", "Acme Ltd"}, {"kind", "customer"}})});
  ASSERT_EQ(updated[0]["new_version"], 2);
  // Base version 1 was right for the previous update, but the server now holds 2, so this stands
  // for a second device that has not pulled yet.
  auto stale = push(token, {change("update", id, 1, {{"name", "Acme Old"}, {"kind", "customer"}})});
  EXPECT_FALSE(stale[0]["ok"].get<bool>());
  EXPECT_EQ(stale[0]["code"], "VERSION_CONFLICT");
  EXPECT_EQ(stale[0]["server_version"], 2);
  // The server's copy comes with the refusal and still has the name from the accepted update,
  // which shows that the stale one wrote nothing.
  EXPECT_EQ(stale[0]["server_data"]["name"], "Acme Ltd");
  // Resolved against the server's version, it goes through.
  auto resolved =
      push(token, {change("update", id, 2, {{"name", "Acme Merged"}, {"kind", "customer"}})});
  // Base version 2 matches the server again, so the merged record becomes version 3.
  EXPECT_EQ(resolved[0]["new_version"], 3);
}

// A device that never got its answer sends the same change again. A repeat that asks for what is
// already so must succeed quietly, while one that would overwrite something must come back as a
// conflict.
TEST_F(Sync, RetriedCreatesAndDeletesSettleWithoutAPerson) {
  std::string id = ids::New();
  // The data carries the client's own version and timestamps, as a full local record would. The
  // version 0 in it does not become the stored one: the refusals below report server version 1.
  Json data = {{"name", "Retry Ltd"},
               {"kind", "supplier"},
               {"version", 0},
               {"created_at", "2024-05-01T09:30:00Z"},
               {"updated_at", "2024-05-01T09:30:00Z"}};
  ASSERT_TRUE(push(token, {change("create", id, 0, data)})[0]["ok"].get<bool>());

  // code is compared only when ok is false, so the accepted cases leave it empty.
  struct Case {
    std::string name;
    Json change;
    bool ok;
    std::string code;
  };
  // This id is never sent in a create, so the server has no record to delete under it.
  std::string unknown = ids::New();
  std::vector<Case> cases = {
      // The create's answer was lost and it comes again unchanged: settled as done.
      {"same create again", change("create", id, 0, data), true, ""},
      {"create with other content",
       change("create", id, 0, {{"name", "Other"}, {"kind", "supplier"}}), false,
       "VERSION_CONFLICT"},
      {"delete of an id the server never had", change("delete", unknown, 0), true, ""},
      {"delete with base version 0 of an existing record", change("delete", id, 0), false,
       "VERSION_CONFLICT"},
  };
  // The cases run in order against the same stored record. None of them may change it, which is
  // why every refusal is expected to show version 1 and the name "Retry Ltd".
  for (const auto& c : cases) {
    auto r = push(token, {c.change})[0];
    EXPECT_EQ(r["ok"].get<bool>(), c.ok) << c.name << ": " << r.dump();
    if (!c.ok) {
      EXPECT_EQ(r["code"], c.code) << c.name;
      EXPECT_EQ(r["server_version"], 1) << c.name;
      EXPECT_EQ(r["server_data"]["name"], "Retry Ltd") << c.name;
    } else if (c.name == "same create again") {
      // The repeat is answered with the version the first create made; a 2 here would mean that it
      // had been stored as another change.
      EXPECT_EQ(r["new_version"], 1);
    }
  }
  // The conflict screen keeps op "delete" with the server's version: the delete goes through.
  auto settled = push(token, {change("delete", id, 1)})[0];
  EXPECT_TRUE(settled["ok"].get<bool>()) << settled.dump();
  // The first delete made the tombstone version 2, so this repeats the delete against the record
  // as it now stands.
  auto again = push(token, {change("delete", id, 2)})[0];
  EXPECT_TRUE(again["ok"].get<bool>());  // already gone
  auto tomb = pull("contacts");
  // Starting from false makes the test fail both when the record is missing from the pull and when
  // it comes without its _deleted mark.
  bool seen = false;
  for (const auto& rec : tomb["data"]) {
    if (rec["id"] == id) seen = rec.value("_deleted", false);
  }
  EXPECT_TRUE(seen);
}

// One batch holds five changes that are refused for different reasons and one good change between
// them. Results are matched to changes by position, so a refusal must fill its own place and must
// not stop the changes after it.
TEST_F(Sync, RefusalsCarryACodeAndLeaveTheRestOfTheBatch) {
  std::string customer = create(token, "contacts", {{"name", "Buyer"}, {"kind", "customer"}});
  std::string ok1 = ids::New();
  auto results =
      push(token, {
                      change("create", ids::New(), 0, {{"kind", "customer"}}),  // no name
                      change("create", ok1, 0, {{"name", "Fine"}, {"kind", "customer"}}),
                      {{"op", "create"},
                       {"model", "invoices"},
                       {"id", ids::New()},
                       {"version", 0},
                       {"data", Json::object()}},
                      {{"op", "update"},
                       {"model", "contacts"},
                       {"id", ids::New()},
                       {"version", 3},
                       {"data", {{"name", "x"}}}},
                      {{"op", "create"},
                       {"model", "tax_rates"},
                       {"id", ids::New()},
                       {"version", 0},
                       {"data", {{"name", "Odd"}, {"rate_bps", "18"}}}},
                      {{"op", "delete"},
                       {"model", "accounts"},
                       {"id", accountId("accounts_receivable")},
                       {"version", 1}},
                  });
  // Checked with ASSERT because the lines below index up to results[5].
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results[0]["code"], "VALIDATION_ERROR");
  EXPECT_EQ(results[0]["message"], "name is required");
  // The good change follows a refused one and is still applied.
  EXPECT_TRUE(results[1]["ok"].get<bool>());
  // Invoices as such cannot be created by push. The empty data does not matter: the model is what
  // gets reported.
  EXPECT_EQ(results[2]["code"], "READ_ONLY_MODEL");
  // The update names version 3 of an id that was never created, so it is answered as missing and
  // not as a version conflict.
  EXPECT_EQ(results[3]["code"], "NOT_FOUND");
  EXPECT_EQ(results[4]["code"], "VALIDATION_ERROR");
  // This change has no data member at all; the push route reads that as null, as a delete needs
  // none.
  EXPECT_EQ(results[5]["code"], "SYSTEM_ACCOUNT");
  (void)customer;
}

// The log entry is found again by a fingerprint of the user, the change with its data, and the
// refusal's code and message. The test repeats one change to see its entry counted up, then alters
// the data and the id to see new entries appear.
TEST_F(Sync, ARefusalSentAgainAndAgainIsLoggedOnceWithACount) {
  // Reads the entries afresh at each call, oldest first. A failed query leaves the list empty,
  // which the size checks then report.
  auto refusals = [&] {
    std::vector<std::pair<std::string, std::string>> rows;  // summary, severity
    (void)app->db().query(
        "SELECT summary, severity FROM audit_log WHERE action = 'sync.refused' ORDER BY id", {},
        [&](const sql::Row& r) { rows.emplace_back(r.text(0), r.text(1)); });
    return rows;
  };
  std::string id = ids::New();
  Json bad = change("create", id, 0, {{"name", "Odd"}, {"kind", "client"}});
  std::string message;
  // The first push writes the entry with a count of 1 and the next three raise it to 2, 3 and 4,
  // so the summary ends in "(refused 4 times)".
  for (int i = 0; i < 4; ++i) {
    auto results = push(token, {bad});
    ASSERT_EQ(results[0]["code"], "VALIDATION_ERROR");
    // Kept from the answer, so that the test compares the log with what the device was told and
    // does not fix the wording itself.
    message = results[0]["message"];
  }
  auto rows = refusals();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first,
            "Refused create of contacts " + id + ": " + message + " (refused 4 times)");
  EXPECT_EQ(rows[0].second, "warn");

  // The same record mended into another refusal, or another change, is a new entry.
  push(token, {change("create", id, 0, {{"kind", "customer"}})});
  push(token, {change("update", ids::New(), 3, {{"name", "x"}})});
  // One entry for the four repeats, one for the same id with other data and one for the unknown
  // id: 1 + 1 + 1 = 3.
  EXPECT_EQ(refusals().size(), 3u);
  // Nothing applied: no "Pushed" lines for the retries.
  EXPECT_EQ(app->db().queryInt("SELECT COUNT(*) FROM audit_log WHERE action = 'sync.push'").value,
            0);
}

// The invoice itself is made and posted over the ordinary API, and push touches its lines. The
// same kind of change is accepted while the invoice is a draft and refused after posting.
TEST_F(Sync, LinesOfDraftsChangeByPushAndLinesOfPostedDocumentsDoNot) {
  std::string customer = create(token, "contacts", {{"name", "Buyer"}, {"kind", "customer"}});
  Json body = {{"contact_id", customer},
               {"txn_date", "2025-02-01"},
               {"currency", "UGX"},
               {"items",
                {{{"description", "A"},
                  {"quantity", 2},
                  {"unit_price", {{"amount", 1000}, {"currency", "UGX"}}}}}}};
  auto draft = post("/api/v1/invoices", body, token);
  ASSERT_EQ(draft.status, 201) << draft.body;
  std::string invoiceId = draft.data()["id"];
  // Used three times: as the valid new line, as the base of the one in the wrong currency, and as
  // the update after posting.
  Json line = {{"invoice_id", invoiceId},
               {"description", "B"},
               {"quantity", 3},
               {"unit_price", {{"amount", 500}, {"currency", "UGX"}}},
               {"tax_rate_id", taxRateId()}};
  std::string lineId = ids::New();
  auto added = push(token, {{{"op", "create"},
                             {"model", "invoice_lines"},
                             {"id", lineId},
                             {"version", 0},
                             {"data", line}}});
  ASSERT_TRUE(added[0]["ok"].get<bool>()) << added.dump();
  // The invoice is read back because its totals must follow a line that arrived by push, without
  // the document itself being saved again.
  auto doc = get("/api/v1/invoices/" + invoiceId, token);
  // 2 x 1000 + 3 x 500 = 3500; tax 18% of 1500 = 270.
  EXPECT_EQ(doc.data()["subtotal"]["amount"], 3500);
  EXPECT_EQ(doc.data()["tax"]["amount"], 270);
  EXPECT_EQ(doc.data()["items"].size(), 2u);

  // A copy, so that line keeps its UGX price for the update further down. The invoice is in UGX,
  // so a line in USD does not belong to it.
  Json wrongCurrency = line;
  wrongCurrency["unit_price"]["currency"] = "USD";
  auto refused = push(token, {{{"op", "create"},
                               {"model", "invoice_lines"},
                               {"id", ids::New()},
                               {"version", 0},
                               {"data", wrongCurrency}}});
  EXPECT_EQ(refused[0]["code"], "VALIDATION_ERROR");

  // The checks below mean nothing unless the invoice was posted, hence the ASSERT.
  ASSERT_EQ(post("/api/v1/invoices/" + invoiceId + "/post", Json::object(), token).status, 200);
  auto locked = push(token, {{{"op", "update"},
                              {"model", "invoice_lines"},
                              {"id", lineId},
                              {"version", 1},
                              {"data", line}}});
  EXPECT_EQ(locked[0]["code"], "DOCUMENT_LOCKED");
  // The server's journal cannot be edited by push either.
  auto entryId =
      get("/api/v1/invoices/" + invoiceId, token).data()["journal_entry_id"].get<std::string>();
  // Posting gave the invoice a journal entry, and its id is taken from the invoice. A journal
  // entry is refused with LOCKED, a different code from the DOCUMENT_LOCKED of the invoice line.
  auto entry = push(
      token, {{{"op", "delete"}, {"model", "journal_entries"}, {"id", entryId}, {"version", 1}}});
  EXPECT_EQ(entry[0]["code"], "LOCKED");
}

}  // namespace
}  // namespace corb::server::testing

namespace corb::server::testing {
namespace {

// Kept apart from Sync because its test signs in as a user with a narrow role, not with the token
// of setupCompany.
class SyncAccess : public ServerTest {};

// The role holds contacts.view and nothing else, so the same request succeeds or fails by the
// model it names.
TEST_F(SyncAccess, PullsNeedTheModelsViewPermission) {
  setupCompany();
  // A role that may only see contacts.
  EXPECT_FALSE(app->db().exec(
      "INSERT INTO roles(id, name, description, is_system, grants, created_at, updated_at) "
      "VALUES('r-contacts', 'CONTACTS ONLY', '', 0, '[\"contacts.view\"]', '', '')"));
  EXPECT_FALSE(app->db().transaction([&](sql::Conn& c) -> Error {
    users::create(c, {"narrow@example.com", "password-1234", "N", "R", "r-contacts"});
    return {};
  }));
  // The login comes after the role and the user exist, so the token stands for the narrow grants.
  std::string token = login("narrow@example.com", "password-1234");
  EXPECT_EQ(get("/api/sync/pull?model=contacts", token).status, 200);
  // Lines have no permission of their own: journal_lines falls under journal entries, as the
  // wording of the refusal shows.
  auto refused = get("/api/sync/pull?model=journal_lines", token);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.message(), "You do not have permission to view journal entries.");
  auto perms = get("/api/v1/auth/permissions", token).data();
  // Compares the whole object, so an extra permission in the answer would fail the test too.
  EXPECT_EQ(perms, Json({{"permissions", {"contacts.view"}}, {"is_super", false}}));
}

}  // namespace
}  // namespace corb::server::testing
