// Report shapes, parameters, hand-keyed entries, and the exported files.
#include "corb/ids.h"
#include "db/store.h"
#include "demo/seed.h"
#include "testing/server_fixture.h"

namespace corb::server::testing {
namespace {

// Every test amount is in UGX, which is also the currency the reports use here when none is asked
// for.
Json money(int64_t amount) {
  return {{"amount", amount}, {"currency", "UGX"}};
}

// Gives each test a company of its own and two ways to enter journals: journal goes through the
// sync push and its rules, while storedUnbalanced writes straight to the store.
class Reports : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    token = setupCompany();
  }
  // A hand-keyed entry with two lines, pushed together as the desktop does.
  Json journal(const std::string& date, const std::string& debitAccount,
               const std::string& creditAccount, int64_t amount, bool balanced = true) {
    // The id is made before the push so that both lines can name their entry within the same
    // batch.
    std::string entry = ids::New();
    // Wraps a record as the create operation the push expects, with version 0 for a record that is
    // new.
    auto change = [](const std::string& model, const std::string& id, Json data) {
      return Json{{"op", "create"}, {"model", model}, {"id", id}, {"version", 0}, {"data", data}};
    };
    Json results =
        push(token, {change("journal_entries", entry,
                            {{"reference", "JE"}, {"entry_date", date}, {"memo", "Owner money"}}),
                     change("journal_lines", ids::New(),
                            {{"journal_entry_id", entry},
                             {"account_id", debitAccount},
                             {"debit", money(amount)},
                             {"credit", money(0)}}),
                     change("journal_lines", ids::New(),
                            {{"journal_entry_id", entry},
                             {"account_id", creditAccount},
                             {"debit", money(0)},
                             {"credit", money(balanced ? amount : amount - 1)}})});
    // The batch stands or falls as a whole: when the credit is one short, as with 7 against 6, the
    // entry and both lines must all be refused.
    for (const auto& r : results) EXPECT_EQ(r.value("ok", false), balanced) << results.dump();
    return results;
  }
  // An unbalanced hand-keyed entry stored before the server refused such entries.
  void storedUnbalanced(const std::string& date, const std::string& account, int64_t amount) {
    // store::put is called directly in one transaction, without the push and its balance check.
    // The entry gets a single debit line, so nothing offsets it.
    Error err = app->db().transaction([&](sql::Conn& c) -> Error {
      std::string entryId = ids::New();
      Json entry = {{"id", entryId}, {"reference", "OLD"}, {"entry_date", date}};
      Json line = {{"id", ids::New()},
                   {"journal_entry_id", entryId},
                   {"account_id", account},
                   {"debit", money(amount)},
                   {"credit", money(0)}};
      store::put(c, "journal_entries", entry);
      store::put(c, "journal_lines", line);
      return {};
    });
    ASSERT_FALSE(err) << err.message();
  }
  // Comes from setupCompany and goes with every request in these tests.
  std::string token;
};

// One valid entry on 5 January feeds all the ledger checks. The dates asked for lie before, on or
// after that day, so each report must place it correctly.
TEST_F(Reports, ShapesFollowTheLedger) {
  std::string bank = accountId("bank");
  std::string equity = accountId("owner_equity");
  journal("2025-01-05", bank, equity, 500000);
  // Refused when pushed; one stored before that rule is held out of every report.
  auto refused = journal("2025-01-06", bank, equity, 7, /*balanced=*/false);
  // Results come back in the order pushed, so the first one belongs to the journal entry itself.
  EXPECT_EQ(refused[0]["code"], "UNBALANCED_ENTRY");
  // If this entry were counted, the debit total below would be 500007 and the trial balance would
  // not balance.
  storedUnbalanced("2025-01-06", bank, 7);

  auto tb = get("/api/v1/reports/trial-balance?as_of=2025-01-31", token).data();
  std::vector<std::string> keys;
  // The keys are gathered in iteration order, so the comparison covers their order as well as
  // their names.
  for (auto it = tb.begin(); it != tb.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"currency", "as_of", "balanced", "rows", "total_debit",
                                            "total_credit"}));
  EXPECT_EQ(tb["currency"], "UGX");
  EXPECT_TRUE(tb["balanced"].get<bool>());
  EXPECT_EQ(tb["total_debit"], 500000);
  // Only the two accounts with postings are listed, not the whole chart.
  ASSERT_EQ(tb["rows"].size(), 2u);
  EXPECT_EQ(tb["rows"][0], Json({{"account_id", bank},
                                 {"code", "1000"},
                                 {"name", "Bank"},
                                 {"debit", 500000},
                                 {"credit", 0}}));
  // One day before the entry nothing has been posted, so no account is listed.
  EXPECT_EQ(get("/api/v1/reports/trial-balance?as_of=2025-01-04", token).data()["rows"].size(), 0u);

  auto bs = get("/api/v1/reports/balance-sheet?as_of=2025-01-31", token).data();
  // The money sits in the bank as an asset and in owner's equity on the other side, so both totals
  // are 500000 without any earnings.
  EXPECT_TRUE(bs["balanced"].get<bool>());
  EXPECT_EQ(bs["total_assets"], 500000);
  EXPECT_EQ(bs["total_equity"], 500000);

  auto gl =
      get("/api/v1/reports/general-ledger?account_id=" + bank + "&from=2025-01-06&to=2025-01-31",
          token);
  ASSERT_EQ(gl.status, 200) << gl.body;
  // The range starts the day after the entry, which therefore counts in the opening balance. The
  // stored unbalanced entry falls inside the range, and a closing balance equal to the opening one
  // shows that it was held out.
  EXPECT_EQ(gl.data()["opening"], 500000);
  EXPECT_EQ(gl.data()["closing"], 500000);
  EXPECT_EQ(gl.data()["normal"], "debit");
  EXPECT_EQ(gl.data()["from"], "2025-01-06");

  // The ledger needs an account, and the refusal must name that field in its details.
  auto missing = get("/api/v1/reports/general-ledger", token);
  EXPECT_EQ(missing.status, 422);
  EXPECT_TRUE(missing.json["error"]["details"].contains("account_id"));
  EXPECT_EQ(get("/api/v1/reports/trial-balance?as_of=yesterday", token).status, 422);
  // A lower-case code is accepted and comes back in capitals.
  EXPECT_EQ(get("/api/v1/reports/trial-balance?currency=usd", token).data()["currency"], "USD");
  // All postings are in UGX, so a report in another known currency is empty and not an error.
  EXPECT_EQ(get("/api/v1/reports/trial-balance?currency=USD", token).data()["rows"].size(), 0u);

  // The start is left out on purpose, so the default from the financial year is used. Only the
  // presence of the keys is checked, as no income or expense was posted.
  auto pnl = get("/api/v1/reports/profit-and-loss?to=2025-06-30", token).data();
  for (const char* k : {"currency", "income", "cost_of_sales", "expenses", "total_income",
                        "total_cost_of_sales", "gross_profit", "total_expenses", "net_profit"}) {
    EXPECT_TRUE(pnl.contains(k)) << k;
  }
  auto aging = get("/api/v1/reports/aging/payables", token).data();
  EXPECT_EQ(aging["kind"], "payables");
  EXPECT_EQ(aging["labels"].size(), 5u);
  // With no payables there are still five buckets, all zero, to match the five labels.
  EXPECT_EQ(aging["buckets"], Json({0, 0, 0, 0, 0}));
}

// Asks for each kind of report as a file and checks the status, the first bytes and the file name.
// The two aging reports share one layout, so one of them is enough here.
TEST_F(Reports, ExportsAreRealFiles) {
  std::string bank = accountId("bank");
  journal("2025-01-05", bank, accountId("owner_equity"), 1234);
  struct Case {
    std::string query;
    // The bytes the file must start with: an xlsx file is a zip archive and begins with "PK", and
    // a PDF begins with "%PDF-".
    std::string magic;
    std::string fileName;
  };
  // The ledger query gives no start, so its file name shows the default, 2025-01-01. The slash in
  // the aging id becomes a hyphen in the name.
  for (const Case& c : std::vector<Case>{
           {"trial-balance?as_of=2025-03-31&format=xlsx", "PK", "trial-balance-2025-03-31.xlsx"},
           {"aging/receivables?as_of=2025-03-31&format=pdf", "%PDF-",
            "aging-receivables-2025-03-31.pdf"},
           {"general-ledger?account_id=" + bank + "&to=2025-03-31&format=pdf", "%PDF-",
            "general-ledger-2025-01-01-to-2025-03-31.pdf"},
           {"profit-and-loss?from=2025-01-01&to=2025-03-31&format=xlsx", "PK",
            "profit-and-loss-2025-01-01-to-2025-03-31.xlsx"},
           {"balance-sheet?as_of=2025-03-31&format=pdf", "%PDF-",
            "balance-sheet-2025-03-31.pdf"}}) {
    auto r = get("/api/v1/reports/" + c.query, token);
    ASSERT_EQ(r.status, 200) << c.query << ": " << r.body.substr(0, 200);
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix.
    EXPECT_EQ(r.body.rfind(c.magic, 0), 0u) << c.query;
    EXPECT_NE(r.header("Content-Disposition").find(c.fileName), std::string::npos)
        << r.header("Content-Disposition");
  }
  // An unknown format is answered with 400, unlike a bad date, which gives 422.
  EXPECT_EQ(get("/api/v1/reports/trial-balance?format=docx", token).status, 400);
}

}  // namespace
}  // namespace corb::server::testing

namespace corb::server::testing {
namespace {

// Uses the plain server fixture because seedDemo brings its own company and owner.
class Demo : public ServerTest {};

TEST_F(Demo, TheDemoCompanyHasAYearOfBalancedBooks) {
  auto seeded = seedDemo(app->db(), app->settings().dataDir, "demo password 1");
  ASSERT_TRUE(seeded.ok()) << seeded.err.message();
  EXPECT_NE(seeded.value.find("owner@demo.corbellane.test"), std::string::npos);
  // A second run on the same data must add nothing and say so; the exact counts below would also
  // expose doubled records.
  auto again = seedDemo(app->db(), app->settings().dataDir, "demo password 1");
  EXPECT_NE(again.value.find("nothing was seeded"), std::string::npos);
  std::string token = login("owner@demo.corbellane.test", "demo password 1");
  // Counts the live records of a model straight from the database, leaving out deleted ones.
  auto count = [&](const std::string& model) {
    return app->db()
        .queryInt("SELECT count(*) FROM records WHERE model = ? AND deleted = 0", {model})
        .value;
  };
  EXPECT_EQ(count("contacts"), 50);
  EXPECT_EQ(count("items"), 100);
  EXPECT_EQ(count("tax_rates"), 2);
  EXPECT_GT(count("invoices"), 300);
  EXPECT_GT(count("journal_lines"), 1000);
  // No date is given, so the reports run up to today and the profit and loss covers the current
  // financial year.
  auto tb = get("/api/v1/reports/trial-balance", token).data();
  EXPECT_TRUE(tb["balanced"].get<bool>());
  EXPECT_GT(tb["total_debit"].get<int64_t>(), 0);
  auto bs = get("/api/v1/reports/balance-sheet", token).data();
  EXPECT_TRUE(bs["balanced"].get<bool>());
  auto pnl = get("/api/v1/reports/profit-and-loss", token).data();
  EXPECT_GT(pnl["total_income"].get<int64_t>(), 0);
  EXPECT_GT(get("/api/v1/reports/aging/receivables", token).data()["rows"].size(), 0u);
  // The whole journal reaches a desktop page by page.
  auto page = get("/api/sync/pull?model=journal_lines", token);
  // More than 1000 lines were counted above, so the first page must be full, and 1000 is its
  // limit.
  EXPECT_EQ(page.json["count"], 1000);
  // Every invoice's outstanding amount agrees with its payments.
  int64_t mismatched =
      app->db()
          .queryInt(
              "SELECT count(*) FROM records i WHERE i.model = 'invoices' AND i.deleted = 0 AND "
              "json_extract(i.data, '$.status') = 'posted' AND json_extract(i.data, "
              "'$.outstanding.amount') <> "
              "json_extract(i.data, '$.total.amount') - coalesce((SELECT sum(json_extract(a.data, "
              "'$.amount.amount')) "
              "FROM records a JOIN records p ON p.model = 'payments' AND p.id = a.parent_id WHERE "
              "a.model = 'payment_allocations' AND a.deleted = 0 AND json_extract(p.data, "
              "'$.status') = 'posted' "
              "AND json_extract(a.data, '$.document_id') = i.id), 0)")
          .value;
  // Counts posted invoices whose outstanding amount differs from the total less the allocations of
  // posted payments: a total of 1000 with 400 allocated must leave 600. The coalesce matters for
  // invoices without payments, since their sum is NULL and a comparison with NULL would drop them
  // from the count unnoticed.
  EXPECT_EQ(mismatched, 0);
}

}  // namespace
}  // namespace corb::server::testing
