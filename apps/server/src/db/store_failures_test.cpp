// A store read that fails answers an error, never a plausible empty result, and lets no change
// through. The failure is made real: a row whose data SQLite cannot read as JSON makes every
// statement that looks inside it fail.
#include "corb/ids.h"
#include "testing/server_fixture.h"

namespace corb::server::testing {
namespace {

Json money(int64_t amount) {
  return {{"amount", amount}, {"currency", "UGX"}};
}

class FailedReads : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    token = setupCompany();
  }
  // A record of `model` that no statement can read inside.
  void breakRowOf(const std::string& model) {
    ASSERT_FALSE(
        app->db().exec("INSERT INTO records(model, id, data, version, seq, created_at, "
                       "updated_at) VALUES(?, ?, 'not json {', 1, 0, '', '')",
                       {model, ids::New()}));
  }
  // The same for one record that is already there (reads that join records reach it).
  std::string spoilOneOf(const std::string& model) {
    std::string rid = std::to_string(
        app->db().queryInt("SELECT rid FROM records WHERE model = ? LIMIT 1", {model}).value);
    std::string data = app->db().queryText("SELECT data FROM records WHERE rid = ?", {rid}).value;
    EXPECT_FALSE(app->db().exec("UPDATE records SET data = 'not json {' WHERE rid = ?", {rid}));
    return data;
  }
  std::string token;
};

TEST_F(FailedReads, ReportsAnswerAnErrorInsteadOfAnEmptyLedger) {
  std::string bank = accountId("bank");
  std::string entry = create(token, "journal_entries",
                             {{"reference", "JE"}, {"entry_date", "2025-01-05"}, {"memo", "In"}});
  // Both lines in one push: a hand-keyed entry must balance after every push.
  Json lines = Json::array();
  for (const auto& [account, debit, credit] :
       {std::tuple{bank, 500, 0}, std::tuple{accountId("owner_equity"), 0, 500}}) {
    lines.push_back({{"op", "create"},
                     {"model", "journal_lines"},
                     {"id", ids::New()},
                     {"version", 0},
                     {"data",
                      {{"journal_entry_id", entry},
                       {"account_id", account},
                       {"debit", money(debit)},
                       {"credit", money(credit)}}}});
  }
  for (const auto& result : push(token, lines)) ASSERT_TRUE(result.value("ok", false)) << result;
  create(token, "contacts", {{"name", "Kato"}, {"kind", "customer"}});
  struct Case {
    std::string model;
    std::string report;
  };
  for (const auto& c : std::vector<Case>{
           {"accounts", "trial-balance"},
           {"journal_lines", "balance-sheet"},
           {"journal_lines", "profit-and-loss"},
           {"journal_lines", "general-ledger?account_id=" + bank},
           {"contacts", "aging/receivables"},
           {"contacts", "aging/payables"},
       }) {
    SCOPED_TRACE(c.model + " " + c.report);
    ASSERT_EQ(get("/api/v1/reports/" + c.report, token).status, 200);
    auto kept = spoilOneOf(c.model);
    auto r = get("/api/v1/reports/" + c.report, token);
    EXPECT_EQ(r.status, 500) << r.body.substr(0, 200);
    EXPECT_EQ(r.json["error"]["code"], "INTERNAL");
    ASSERT_FALSE(app->db().exec("UPDATE records SET data = ? WHERE data = 'not json {'", {kept}));
  }
}

TEST_F(FailedReads, AnAccountWhosePostingsCannotBeReadIsNotDeleted) {
  std::string id =
      create(token, "accounts", {{"code", "6999"}, {"name", "Sundry"}, {"type", "expense"}});
  breakRowOf("journal_lines");
  auto r =
      post("/api/sync/push",
           {{"changes", {{{"op", "delete"}, {"model", "accounts"}, {"id", id}, {"version", 1}}}}},
           token);
  EXPECT_EQ(r.status, 500) << r.body.substr(0, 200);
  EXPECT_EQ(app->db()
                .queryInt("SELECT deleted FROM records WHERE model = 'accounts' AND id = ?", {id})
                .value,
            0);
}

}  // namespace
}  // namespace corb::server::testing
