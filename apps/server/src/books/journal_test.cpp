// Hand-keyed journal entries reach the books only when their debits equal their credits: a push
// that would leave an entry unbalanced has every change to that entry refused, and nothing else.
#include "corb/ids.h"
#include "testing/server_fixture.h"

namespace corb::server::testing {
namespace {

// UGX has no minor digits, so 500000 here reads as UGX 500,000 in the refusal messages.
Json ugx(int64_t amount) {
  return {{"amount", amount}, {"currency", "UGX"}};
}

// A delete leaves the data null; creates and updates in these tests pass the full record.
Json change(const std::string& op, const std::string& model, const std::string& id, int64_t version,
            Json data = nullptr) {
  return {{"op", op}, {"model", model}, {"id", id}, {"version", version}, {"data", data}};
}

class Journal : public ServerTest {
 protected:
  // The base fixture goes first because the company setup and the account lookups run against the
  // server it prepares.
  void SetUp() override {
    ServerTest::SetUp();
    token = setupCompany();
    bank = accountId("bank");
    equity = accountId("owner_equity");
  }
  Json entry(const std::string& id, const std::string& reference = "ADJ-1") {
    return change("create", "journal_entries", id, 0,
                  {{"reference", reference}, {"entry_date", "2025-03-01"}, {"memo", "Capital"}});
  }
  // Serves both creates and updates. An update has to pass the version the line currently has,
  // while a create keeps the default of 0.
  Json line(const std::string& op, const std::string& id, const std::string& entryId,
            const std::string& account, int64_t debit, int64_t credit, int64_t version = 0) {
    return change(op, "journal_lines", id, version,
                  {{"journal_entry_id", entryId},
                   {"account_id", account},
                   {"debit", ugx(debit)},
                   {"credit", ugx(credit)},
                   {"memo", ""}});
  }
  // Read straight from the database, so a test need not work out how often the server has touched
  // a record.
  int64_t versionOf(const std::string& model, const std::string& id) {
    return app->db()
        .queryInt("SELECT version FROM records WHERE model = ? AND id = ?", {model, id})
        .value;
  }
  int64_t liveCount(const std::string& model) {
    return app->db()
        .queryInt("SELECT count(*) FROM records WHERE model = ? AND deleted = 0", {model})
        .value;
  }
  // Goes through the trial balance report instead of the stored lines, so it shows what a reader
  // of the books would see. An account without a row counts as zero, which is also the expected
  // result once the only entry is deleted.
  int64_t bankBalance() {
    auto tb = get("/api/v1/reports/trial-balance?as_of=2025-12-31", token).data();
    for (const auto& row : tb["rows"]) {
      if (row["account_id"] == bank)
        return row["debit"].get<int64_t>() - row["credit"].get<int64_t>();
    }
    return 0;
  }
  std::string token, bank, equity;
};

TEST_F(Journal, NewEntriesAreKeptOnlyWhenTheyBalance) {
  const std::string unbalanced =
      "Journal entry \"ADJ-1\" does not balance: debits of UGX 500,000 and credits of UGX "
      "400,000 must be equal";
  struct Case {
    const char* name;
    int64_t debit, credit;
    bool kept;
  };
  // The three cases cover equal sides, two unequal sides and one side missing altogether.
  for (const Case& k :
       {Case{"balanced", 500000, 500000, true}, Case{"credits short", 500000, 400000, false},
        Case{"a single line", 500000, 0, false}}) {
    SCOPED_TRACE(k.name);
    std::string e = ids::New();
    std::string contact = ids::New();
    // The entry comes before its lines because a line naming an entry that cannot be found is
    // refused. The unrelated contact sits at index 2, which the loop below relies on to tell it
    // from the journal changes.
    Json lines = {
        entry(e), line("create", ids::New(), e, bank, k.debit, 0),
        change("create", "contacts", contact, 0, {{"name", "Unrelated"}, {"kind", "customer"}})};
    // The single-line case has a credit of 0 and adds nothing here, so its push holds three
    // changes instead of four.
    if (k.credit > 0) lines.push_back(line("create", ids::New(), e, equity, 0, k.credit));
    int64_t entriesBefore = liveCount("journal_entries");
    auto results = push(token, lines);
    ASSERT_EQ(results.size(), lines.size());
    for (size_t i = 0; i < results.size(); ++i) {
      bool isContact = i == 2;
      // In a refused case the entry and its lines all fail, while the contact in the same push
      // must still succeed.
      EXPECT_EQ(results[i]["ok"].get<bool>(), k.kept || isContact) << results.dump();
      if (!k.kept && !isContact) {
        EXPECT_EQ(results[i]["code"], "UNBALANCED_ENTRY");
      }
    }
    // Compared with the count before the push, since entries kept by earlier cases remain in the
    // database.
    EXPECT_EQ(liveCount("journal_entries"), entriesBefore + (k.kept ? 1 : 0));
    if (std::string(k.name) == "credits short") {
      EXPECT_EQ(results[0]["message"], unbalanced);
    }
  }
  EXPECT_EQ(bankBalance(), 500000);  // only the balanced entry reached the ledger
}

TEST_F(Journal, ChangesToAKeptEntryMustLeaveItBalanced) {
  std::string e = ids::New(), debitLine = ids::New(), creditLine = ids::New();
  // The empty reference makes the refusal below open with "This journal entry" instead of a quoted
  // reference.
  auto created = push(token, {entry(e, ""), line("create", debitLine, e, bank, 1000, 0),
                              line("create", creditLine, e, equity, 0, 1000)});
  for (const auto& r : created) ASSERT_TRUE(r["ok"].get<bool>()) << created.dump();

  // One side alone cannot move; both together can.
  auto one = push(token, {line("update", debitLine, e, bank, 3000, 0, 1)});
  EXPECT_EQ(one[0]["code"], "UNBALANCED_ENTRY");
  EXPECT_EQ(one[0]["message"],
            "This journal entry does not balance: debits of UGX 3,000 and credits of UGX 1,000 "
            "must be equal");
  EXPECT_EQ(bankBalance(), 1000);
  // Between the two changes the entry stands at 3,000 against 1,000, so this passes only if
  // balance is judged after the whole push.
  auto both = push(token, {line("update", debitLine, e, bank, 3000, 0, 1),
                           line("update", creditLine, e, equity, 0, 3000, 1)});
  for (const auto& r : both) EXPECT_TRUE(r["ok"].get<bool>()) << both.dump();
  EXPECT_EQ(bankBalance(), 3000);

  // A line moved to another entry unbalances both, so neither the move nor the new entry it
  // would unbalance is kept; deleting one line alone is refused too.
  std::string other = ids::New();
  auto moved =
      push(token, {entry(other, "ADJ-2"), line("update", creditLine, other, equity, 0, 3000, 2)});
  EXPECT_EQ(moved[0]["code"], "UNBALANCED_ENTRY") << moved.dump();
  EXPECT_EQ(moved[1]["code"], "UNBALANCED_ENTRY");
  EXPECT_EQ(liveCount("journal_entries"), 1);
  auto gone = push(token, {change("delete", "journal_lines", debitLine, 2)});
  EXPECT_EQ(gone[0]["code"], "UNBALANCED_ENTRY");

  // The whole entry goes at once, lines and all.
  auto whole =
      push(token, {change("delete", "journal_entries", e, versionOf("journal_entries", e))});
  EXPECT_TRUE(whole[0]["ok"].get<bool>()) << whole.dump();
  EXPECT_EQ(bankBalance(), 0);
}

TEST_F(Journal, ALineRefusedForItsOwnReasonKeepsThatReason) {
  std::string e = ids::New();
  // The third line fails its own check, which leaves the entry with debits of 700 and no credits.
  // The entry and the first line are then refused for balance, but the bad line must still report
  // the unknown account.
  auto results = push(token, {entry(e), line("create", ids::New(), e, bank, 700, 0),
                              line("create", ids::New(), e, "no-such-account", 0, 700)});
  EXPECT_EQ(results[0]["code"], "UNBALANCED_ENTRY");
  EXPECT_EQ(results[1]["code"], "UNBALANCED_ENTRY");
  EXPECT_EQ(results[2]["code"], "VALIDATION_ERROR");
  EXPECT_EQ(results[2]["message"], "account_id names a record that does not exist");
  EXPECT_EQ(liveCount("journal_lines"), 0);
}

}  // namespace
}  // namespace corb::server::testing
