// Each document's life: draft, post with its journal, payments, void with a reversing entry,
// the reports that follow; exactly-once replays; the period lock.
#include <thread>

#include "corb/ids.h"
#include "testing/server_fixture.h"

namespace corb::server::testing {
namespace {

// Amounts are whole integers beside their currency code. Comparing a field with money(1240) checks
// both parts at once, so the right number in the wrong currency still fails.
Json money(int64_t amount) {
  return {{"amount", amount}, {"currency", "UGX"}};
}

// Fixture for the document tests. Each test starts with a fresh SetUp: a company, a customer on
// 14-day terms, a supplier and a tax rate, whose ids the request bodies below refer to.
class Documents : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // The token has to come first, because both create calls below send it.
    token = setupCompany();
    customer = create(token, "contacts",
                      {{"name", "Buyer Ltd"}, {"kind", "customer"}, {"payment_terms_days", 14}});
    supplier = create(token, "contacts", {{"name", "Seller Ltd"}, {"kind", "supplier"}});
    vat = taxRateId();
  }
  // A two-line invoice: 1 x 1001 and 2 x 25, so 1051 before tax. The due date is null on purpose,
  // which leaves it to be worked out from the customer's payment terms. Tests copy this body and
  // change single fields, so new values here shift the expected totals in several of them.
  Json invoiceBody(const std::string& date = "2025-03-01") {
    return {{"contact_id", customer},
            {"txn_date", date},
            {"due_date", nullptr},
            {"currency", "UGX"},
            {"memo", "March order"},
            {"items",
             {{{"item_id", nullptr},
               {"description", "Widget"},
               {"quantity", 1},
               {"unit_price", money(1001)},
               {"tax_rate_id", vat},
               {"account_id", nullptr}},
              {{"item_id", nullptr},
               {"description", "Bolt"},
               {"quantity", 2},
               {"unit_price", money(25)},
               {"tax_rate_id", vat},
               {"account_id", nullptr}}}}};
  }
  // Fetches one report and returns its data. The status check is an EXPECT because an ASSERT
  // cannot be used in a function that returns a value; the body is printed on failure to show why.
  Json report(const std::string& id, const std::string& query = "") {
    auto r = get("/api/v1/reports/" + id + (query.empty() ? "" : "?" + query), token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.data();
  }
  // Checks that debits equal credits and that assets equal liabilities plus equity. The sums are
  // compared here as well as the report's own balanced flag. total_equity already holds the
  // current earnings, so nothing is added for profit. The default date lies after every date used
  // in these tests.
  void expectBooksBalance(const std::string& asOf = "2025-12-31") {
    auto tb = report("trial-balance", "as_of=" + asOf);
    EXPECT_TRUE(tb["balanced"].get<bool>());
    EXPECT_EQ(tb["total_debit"], tb["total_credit"]);
    auto bs = report("balance-sheet", "as_of=" + asOf);
    EXPECT_TRUE(bs["balanced"].get<bool>());
    EXPECT_EQ(bs["total_assets"].get<int64_t>(),
              bs["total_liabilities"].get<int64_t>() + bs["total_equity"].get<int64_t>());
  }
  std::string token, customer, supplier, vat;
};

// Follows one invoice through its whole life. The steps build on each other: the later figures
// (299 outstanding, 99 in the aging, zero income) hold only after the postings before them.
TEST_F(Documents, InvoiceDraftPostPayVoid) {
  auto draft = post("/api/v1/invoices", invoiceBody(), token);
  ASSERT_EQ(draft.status, 201) << draft.body;
  const Json& d = draft.data();
  EXPECT_EQ(d["number"], "INV-0001");
  EXPECT_EQ(d["status"], "draft");
  EXPECT_EQ(d["due_date"], "2025-03-15");  // the contact's 14 days
  // Lines taxed one by one: 1001 -> 180, 50 -> 9.
  EXPECT_EQ(d["subtotal"], money(1051));
  EXPECT_EQ(d["tax"], money(189));
  EXPECT_EQ(d["total"], money(1240));
  ASSERT_EQ(d["items"].size(), 2u);
  std::string id = d["id"];

  Json changed = invoiceBody();
  changed["items"][1]["quantity"] = 4;
  auto updated = put("/api/v1/invoices/" + id, changed, token);
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(updated.data()["total"], money(1001 + 180 + 100 + 18));
  EXPECT_EQ(updated.data()["number"], "INV-0001");

  auto posted = post("/api/v1/invoices/" + id + "/post", Json::object(), token);
  ASSERT_EQ(posted.status, 200) << posted.body;
  EXPECT_EQ(posted.data()["status"], "posted");
  EXPECT_EQ(posted.data()["outstanding"], money(1299));
  auto lines = entryLines(*app, posted.data()["journal_entry_id"]);
  // Debits are positive and credits negative, so an entry sums to zero: 1299 - 1101 - 198 = 0.
  // Sales takes the net of both lines (1001 + 100) and tax payable their tax (180 + 18). Comparing
  // vectors makes the order of the lines count too.
  std::vector<std::pair<std::string, int64_t>> want = {
      {"accounts_receivable", 1299}, {"sales", -1101}, {"tax_payable", -198}};
  EXPECT_EQ(lines, want);
  // No command id is sent, so this is a new attempt and not a replay, and it meets the state
  // check. Editing and deleting are refused as conflicts for the same reason: only drafts can
  // change.
  EXPECT_EQ(post("/api/v1/invoices/" + id + "/post", Json::object(), token).message(),
            "Invoice is already posted");
  EXPECT_EQ(put("/api/v1/invoices/" + id, changed, token).status, 409);
  EXPECT_EQ(del("/api/v1/invoices/" + id, token).status, 409);

  // The journal reaches the desktop through pulls.
  auto pulled = get("/api/sync/pull?model=journal_lines", token);
  // Three lines, because the invoice's entry is the only one so far. This check has to stay ahead
  // of the payment, whose posting adds lines of its own.
  EXPECT_EQ(pulled.json["count"], 3);

  // A payment of 1000: the invoice owes 299, and it cannot be voided while paid.
  std::string bank = accountId("bank");
  // The customer pays 1200 but only 1000 is applied to the invoice, which leaves 200 unapplied.
  Json payment = {
      {"kind", "received"},
      {"contact_id", customer},
      {"txn_date", "2025-03-10"},
      {"amount", money(1200)},
      {"account_id", bank},
      {"method", "Bank"},
      {"memo", ""},
      {"items", {{{"document_type", "invoice"}, {"document_id", id}, {"amount", money(1000)}}}}};
  auto pay = post("/api/v1/payments", payment, token);
  ASSERT_EQ(pay.status, 201) << pay.body;
  EXPECT_EQ(pay.data()["number"], "PAY-0001");
  std::string payId = pay.data()["id"];
  auto payPosted = post("/api/v1/payments/" + payId + "/post", Json::object(), token);
  ASSERT_EQ(payPosted.status, 200) << payPosted.body;
  EXPECT_EQ(payPosted.data()["unapplied"], money(200));  // kept as customer credit
  // Read again from the server, because paid and outstanding on the invoice change when the
  // payment is posted: 1299 - 1000 = 299.
  auto inv = get("/api/v1/invoices/" + id, token).data();
  EXPECT_EQ(inv["paid"], money(1000));
  EXPECT_EQ(inv["outstanding"], money(299));

  // The invoice is 31 days overdue; the 200 not applied is the customer's credit, so the aging
  // totals what Accounts Receivable holds.
  auto aging = report("aging/receivables", "as_of=2025-04-15");
  ASSERT_EQ(aging["rows"].size(), 1u);
  ASSERT_EQ(aging["rows"][0]["documents"].size(), 2u);
  EXPECT_EQ(aging["rows"][0]["documents"][0]["type"], "payment");
  EXPECT_EQ(aging["rows"][0]["documents"][0]["outstanding"], -200);
  EXPECT_EQ(aging["rows"][0]["documents"][1]["days_overdue"], 31);
  EXPECT_EQ(aging["buckets"], Json({-200, 0, 299, 0, 0}));
  EXPECT_EQ(aging["total"], 99);
  expectBooksBalance();

  // The refusal must leave the invoice posted, since the same void succeeds further down once the
  // payment is gone.
  auto refused = post("/api/v1/invoices/" + id + "/void", {{"date", "2025-03-20"}}, token);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.message(),
            "This invoice has payments applied to it. Void those payments first.");

  // Voiding the payment releases what it had applied, so the invoice owes its full 1299 again.
  // This has to happen before the invoice itself can be voided.
  ASSERT_EQ(post("/api/v1/payments/" + payId + "/void",
                 {{"date", "2025-03-20"}, {"reason", "Bounced"}}, token)
                .status,
            200);
  EXPECT_EQ(get("/api/v1/invoices/" + id, token).data()["outstanding"], money(1299));
  auto voided = post("/api/v1/invoices/" + id + "/void",
                     {{"date", "2025-03-21"}, {"reason", "Wrong customer"}}, token);
  ASSERT_EQ(voided.status, 200) << voided.body;
  EXPECT_EQ(voided.data()["status"], "void");
  auto reversal = entryLines(*app, voided.data()["void_entry_id"]);
  // The same accounts in the same order with every sign flipped, so the two entries cancel out
  // account by account.
  std::vector<std::pair<std::string, int64_t>> reversed = {
      {"accounts_receivable", -1299}, {"sales", 1101}, {"tax_payable", 198}};
  EXPECT_EQ(reversal, reversed);
  // Read straight from the records table, where the fields sit as JSON in the data column. The
  // reversing entry must carry the date given for the void, not the invoice's own date.
  std::string date = app->db()
                         .queryText(
                             "SELECT json_extract(data, '$.entry_date') FROM records WHERE model = "
                             "'journal_entries' AND id = ?",
                             {voided.data()["void_entry_id"].get<std::string>()})
                         .value;
  EXPECT_EQ(date, "2025-03-21");
  expectBooksBalance();
  // The trial balance leaves out accounts whose balance is zero, so a missing row for code 1100
  // means that the invoice, the payment and both reversals add up to nothing there.
  auto tb = report("trial-balance", "as_of=2025-12-31");
  for (const auto& row : tb["rows"])
    EXPECT_NE(row["code"], "1100") << "receivables should be settled";
  // Before the void the sale still counts; after it the year shows none.
  EXPECT_EQ(report("profit-and-loss", "from=2025-01-01&to=2025-03-20")["total_income"], 1101);
  EXPECT_EQ(report("profit-and-loss", "from=2025-01-01&to=2025-12-31")["total_income"], 0);
}

// Runs bills and expenses through the same steps from a table, then checks an incomplete expense
// and the reports that result.
TEST_F(Documents, BillsAndExpensesPostToTheirAccounts) {
  // Ids are generated for each company, so the expense account is found by its code in the chart.
  std::string rent = app->db()
                         .queryText(
                             "SELECT id FROM records WHERE model = 'accounts' AND "
                             "json_extract(data, '$.code') = '6000'")
                         .value;
  std::string cash = accountId("cash");
  // One kind of document: its path segment, the body to save, the number expected for the first of
  // its kind, and the journal lines expected after posting.
  struct Case {
    std::string kind;
    Json body;
    std::string number;
    std::vector<std::pair<std::string, int64_t>> journal;
  };
  // A bill names its expense account on each line, an expense on the document itself. Tax is
  // rounded to whole units: 10001 gives 1800, and 25 gives 5, so the expense takes 30 from cash.
  // Recoverable tax gets its own debit and stays out of the cost. The expense must remain the
  // second case, because cases[1] is reused below.
  std::vector<Case> cases = {
      {"bills",
       {{"contact_id", supplier},
        {"txn_date", "2025-02-01"},
        {"currency", "UGX"},
        {"supplier_ref", "S-1"},
        {"items",
         {{{"description", "Rent"},
           {"quantity", 1},
           {"unit_price", money(10001)},
           {"tax_rate_id", vat},
           {"account_id", rent}}}}},
       "BILL-0001",
       {{"accounts_payable", -11801}, {"operating", 10001}, {"tax_recoverable", 1800}}},
      {"expenses",
       {{"txn_date", "2025-02-02"},
        {"payee_id", nullptr},
        {"account_id", rent},
        {"paid_from_id", cash},
        {"tax_rate_id", vat},
        {"amount", money(25)},
        {"memo", "Taxi"}},
       "EXP-0001",
       {{"operating", 25}, {"tax_recoverable", 5}, {"cash", -30}}},
  };
  // Both cases run in the same company, yet each gets 0001, since every kind of document counts
  // for itself.
  for (const auto& c : cases) {
    auto draft = post("/api/v1/" + c.kind, c.body, token);
    ASSERT_EQ(draft.status, 201) << c.kind << ": " << draft.body;
    EXPECT_EQ(draft.data()["number"], c.number);
    auto posted = post("/api/v1/" + c.kind + "/" + draft.data()["id"].get<std::string>() + "/post",
                       Json::object(), token);
    ASSERT_EQ(posted.status, 200) << c.kind << ": " << posted.body;
    EXPECT_EQ(entryLines(*app, posted.data()["journal_entry_id"]), c.journal) << c.kind;
  }
  // An expense without its account is saved, and refused at posting with the field named.
  Json incomplete = cases[1].body;
  incomplete["account_id"] = "";
  auto draft = post("/api/v1/expenses", incomplete, token);
  ASSERT_EQ(draft.status, 201);
  auto refused = post("/api/v1/expenses/" + draft.data()["id"].get<std::string>() + "/post",
                      Json::object(), token);
  EXPECT_EQ(refused.status, 422);
  EXPECT_TRUE(refused.json["error"]["details"].contains("account_id"));
  // The refused posting left the expense a draft, which is why it can still be deleted; a posted
  // document would answer 409.
  auto deleted = del("/api/v1/expenses/" + draft.data()["id"].get<std::string>(), token);
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(get("/api/v1/expenses/" + draft.data()["id"].get<std::string>(), token).status, 404);
  auto list = get("/api/v1/expenses?page_size=200&sort=-created_at", token);
  // Only the posted expense from the table is left, so a deleted draft counts neither in the list
  // nor in its total.
  EXPECT_EQ(list.json["meta"]["total"], 1);
  expectBooksBalance();
  auto pnl = report("profit-and-loss", "from=2025-01-01&to=2025-12-31");
  // The net costs alone, 10001 + 25 = 10026, without the recoverable tax. There is no income, so
  // the net result is the same amount below zero.
  EXPECT_EQ(pnl["total_expenses"], 10026);
  EXPECT_EQ(pnl["net_profit"], -10026);
}

TEST_F(Documents, DraftsAreCheckedFieldByField) {
  // Four faults in one body: an empty currency, a negative quantity, a price that is a string
  // instead of a money object, and a date of the right form that is not in the calendar.
  Json bad = invoiceBody();
  bad["currency"] = "";
  bad["items"][0]["quantity"] = -1;
  bad["items"][1]["unit_price"] = "12.50";
  bad["txn_date"] = "2025-02-30";
  auto r = post("/api/v1/invoices", bad, token);
  EXPECT_EQ(r.status, 422);
  const Json& details = r.json["error"]["details"];
  // Every fault must be reported in the one answer, with line fields keyed by their zero-based
  // position. Only presence is checked, so further entries in the details would not fail the test.
  for (const char* key : {"currency", "items.0.quantity", "items.1.unit_price", "txn_date"}) {
    EXPECT_TRUE(details.contains(key)) << key << " in " << details.dump();
  }
  EXPECT_EQ(post("/api/v1/invoices", Json::object(), token).status, 422);
  EXPECT_EQ(get("/api/v1/invoices/nope", token).status, 404);
  // A draft may be saved without lines, and here also without a date. The stricter check comes at
  // posting, which answers 422.
  auto empty =
      post("/api/v1/invoices",
           {{"contact_id", customer}, {"currency", "UGX"}, {"items", Json::array()}}, token);
  ASSERT_EQ(empty.status, 201);
  EXPECT_EQ(post("/api/v1/invoices/" + empty.data()["id"].get<std::string>() + "/post",
                 Json::object(), token)
                .status,
            422);
}

// Covers replays by command id and by idempotency key, for successes and refusals. A repeat must
// return the stored answer and not run the request again.
TEST_F(Documents, RepeatedAttemptsGetTheFirstAnswerAndChangeNothing) {
  std::string command = ids::New();
  auto first = post("/api/v1/invoices", invoiceBody(), token, {{"X-Command-Id", command}});
  auto second = post("/api/v1/invoices", invoiceBody(), token, {{"X-Command-Id", command}});
  ASSERT_EQ(first.status, 201);
  EXPECT_EQ(second.status, 201);
  // The bodies must match exactly, including the generated id and number. The header is what tells
  // a client that the answer is a replay.
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(second.header("Idempotent-Replayed"), "true");
  EXPECT_EQ(get("/api/v1/invoices", token).json["meta"]["total"], 1);
  std::string id = first.data()["id"];

  // The interface's online attempt carries both headers; the command id decides.
  std::string postCommand = ids::New();
  auto posted = post("/api/v1/invoices/" + id + "/post", Json::object(), token,
                     {{"X-Command-Id", postCommand}, {"Idempotency-Key", ids::New()}});
  ASSERT_EQ(posted.status, 200);
  // The idempotency key is left out this time, so the replay can only be found through the command
  // id.
  auto replay = post("/api/v1/invoices/" + id + "/post", Json::object(), token,
                     {{"X-Command-Id", postCommand}});
  EXPECT_EQ(replay.status, 200);  // not "already posted": the same answer again
  EXPECT_EQ(replay.body, posted.body);
  // Counted in the table itself, to show that the replay wrote no second journal entry.
  EXPECT_EQ(
      app->db().queryInt("SELECT count(*) FROM records WHERE model = 'journal_entries'").value, 1);

  // A refusal is remembered too; a key used for another request is refused.
  std::string key = ids::New();
  auto r1 = post("/api/v1/invoices/" + id + "/void", {{"date", "2000-01-01"}}, token,
                 {{"Idempotency-Key", key}});
  EXPECT_EQ(r1.status, 422);
  // The date differs from the first attempt, yet the earlier refusal comes back: the key alone
  // recalls the answer, even when the body has been corrected. A client that changes its request
  // therefore needs a new key.
  auto r2 = post("/api/v1/invoices/" + id + "/void", {{"date", "2025-03-05"}}, token,
                 {{"Idempotency-Key", key}});
  EXPECT_EQ(r2.body, r1.body);
  // The same key on a different path is a conflict, not a replay.
  EXPECT_EQ(post("/api/v1/bills", Json::object(), token, {{"Idempotency-Key", key}}).status, 409);

  // Keys belong to their user: another user's same key is a new attempt.
  std::string other = userWithRole("ACCOUNTANT");
  auto theirs = post("/api/v1/invoices", invoiceBody(), other, {{"X-Command-Id", command}});
  EXPECT_EQ(theirs.status, 201);
  EXPECT_NE(theirs.data()["id"], id);
}

TEST_F(Documents, PostingsInAClosedPeriodAreRefused) {
  // Saved while the period is still open and dated on the very day that the lock will name, to
  // test the edge of the range.
  auto draft = post("/api/v1/invoices", invoiceBody("2025-01-31"), token);
  std::string id = draft.data()["id"];
  // The company is pulled for its id, version and full data, since the update sends the whole
  // record back with only locked_through changed.
  auto company = get("/api/sync/pull?model=companies", token).json["data"][0];
  Json locked = company;
  locked["locked_through"] = "2025-01-31";
  // Only the owner moves the lock.
  std::string accountant = userWithRole("ACCOUNTANT");
  auto byAccountant = push(accountant, {{{"op", "update"},
                                         {"model", "companies"},
                                         {"id", company["id"]},
                                         {"version", company["version"]},
                                         {"data", locked}}});
  EXPECT_EQ(byAccountant[0]["code"], "FORBIDDEN");
  // Sends the same version as the refused push, which works because that refusal left the record
  // as it was.
  auto byOwner = push(token, {{{"op", "update"},
                               {"model", "companies"},
                               {"id", company["id"]},
                               {"version", company["version"]},
                               {"data", locked}}});
  ASSERT_TRUE(byOwner[0]["ok"].get<bool>()) << byOwner.dump();

  // The lock is inclusive: a document dated 31 January is closed when locked_through is 31
  // January, and 1 February is the first open day.
  auto refused = post("/api/v1/invoices/" + id + "/post", Json::object(), token);
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.message(), "Period is closed");
  auto open = post("/api/v1/invoices", invoiceBody("2025-02-01"), token);
  auto openId = open.data()["id"].get<std::string>();
  ASSERT_EQ(post("/api/v1/invoices/" + openId + "/post", Json::object(), token).status, 200);
  // The invoice itself lies in the open period. It is the void date that is refused, because the
  // reversing entry would fall on a closed day.
  EXPECT_EQ(post("/api/v1/invoices/" + openId + "/void", {{"date", "2025-01-31"}}, token).status,
            422);

  // Hand-keyed journal entries in the closed period are refused as well.
  auto entry = push(token, {{{"op", "create"},
                             {"model", "journal_entries"},
                             {"id", ids::New()},
                             {"version", 0},
                             {"data", {{"reference", "ADJ"}, {"entry_date", "2025-01-15"}}}}});
  EXPECT_EQ(entry[0]["code"], "PERIOD_CLOSED");
  EXPECT_EQ(entry[0]["message"], "Period is closed");
}

TEST_F(Documents, InvoicePdfIsARealDocument) {
  auto draft = post("/api/v1/invoices", invoiceBody(), token);
  // The PDF is asked for while the invoice is still a draft, so posting is not a condition for it.
  auto pdf = get("/api/v1/invoices/" + draft.data()["id"].get<std::string>() + "/pdf", token);
  ASSERT_EQ(pdf.status, 200);
  // Searching backwards from position 0 can only match at the start, so this tests that the body
  // begins with the PDF signature.
  EXPECT_EQ(pdf.body.rfind("%PDF-", 0), 0u);
  EXPECT_EQ(pdf.header("Content-Type"), "application/pdf");
  EXPECT_NE(pdf.header("Content-Disposition").find("invoice-INV-0001.pdf"), std::string::npos);
}

}  // namespace
}  // namespace corb::server::testing

namespace corb::server::testing {
namespace {

// Has no setup of its own, so each test creates its company and contacts itself.
class DocumentsMore : public ServerTest {};

// Six clients send the same command at the same time. Whichever is handled first, all must get the
// same invoice, and only one may exist.
TEST_F(DocumentsMore, ConcurrentAttemptsWithOneCommandIdMakeOneDocument) {
  std::string token = setupCompany();
  std::string customer = create(token, "contacts", {{"name", "Buyer"}, {"kind", "customer"}});
  Json body = {{"contact_id", customer},
               {"currency", "UGX"},
               {"txn_date", "2025-05-01"},
               {"items",
                {{{"description", "x"},
                  {"quantity", 1},
                  {"unit_price", {{"amount", 100}, {"currency", "UGX"}}}}}}};
  std::string command = ids::New();
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes to its own element and the vector never
  // grows under them. No lock is needed, and the results are read only after every join.
  std::vector<std::string> ids(6);
  for (size_t i = 0; i < ids.size(); ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is shared by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", port);
      auto r = c.Post("/api/v1/invoices",
                      {{"Authorization", "Bearer " + token}, {"X-Command-Id", command}},
                      dumpJson(body), "application/json");
      // The result is empty when the connection fails, so it is tested before use. A failed
      // attempt leaves its id empty.
      if (r && r->status == 201) ids[i] = parseJson(r->body)->at("data").at("id");
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  // If all six attempts failed, the ids would all be empty and therefore equal; this check rules
  // that out.
  EXPECT_FALSE(ids[0].empty());
  EXPECT_EQ(get("/api/v1/invoices", token).json["meta"]["total"], 1);
}

TEST_F(DocumentsMore, PaymentsCannotSettleMoreThanIsOwed) {
  std::string token = setupCompany();
  std::string customer = create(token, "contacts", {{"name", "Buyer"}, {"kind", "customer"}});
  std::string other = create(token, "contacts", {{"name", "Other"}, {"kind", "customer"}});
  // No tax rate is given, so the invoice owes exactly 500.
  Json line = {{"description", "x"},
               {"quantity", 1},
               {"unit_price", {{"amount", 500}, {"currency", "UGX"}}}};
  auto inv = post("/api/v1/invoices",
                  {{"contact_id", customer},
                   {"currency", "UGX"},
                   {"txn_date", "2025-05-01"},
                   {"items", {line}}},
                  token);
  std::string id = inv.data()["id"];
  ASSERT_EQ(post("/api/v1/invoices/" + id + "/post", Json::object(), token).status, 200);
  // Saves and posts a payment of the given amount with part of it applied to the invoice, and
  // returns the answer to the posting. The draft is expected to succeed even with impossible
  // figures, because these limits are enforced at posting.
  auto allocate = [&](const std::string& contact, int64_t amount, int64_t applied) {
    Json p = {{"kind", "received"},
              {"contact_id", contact},
              {"txn_date", "2025-05-02"},
              {"amount", {{"amount", amount}, {"currency", "UGX"}}},
              {"account_id", accountId("bank")},
              {"items",
               {{{"document_type", "invoice"},
                 {"document_id", id},
                 {"amount", {{"amount", applied}, {"currency", "UGX"}}}}}}};
    auto draft = post("/api/v1/payments", p, token);
    EXPECT_EQ(draft.status, 201) << draft.body;
    return post("/api/v1/payments/" + draft.data()["id"].get<std::string>() + "/post",
                Json::object(), token);
  };
  // The payment of 1000 covers the 600 applied, but the invoice owes only 500.
  auto tooMuch = allocate(customer, 1000, 600);
  EXPECT_EQ(tooMuch.status, 422);
  EXPECT_NE(tooMuch.body.find("outstanding"), std::string::npos) << tooMuch.body;
  // The other limit: 400 would fit the invoice but is more than the payment's own 300, which has a
  // separate code.
  EXPECT_EQ(allocate(customer, 300, 400).json["error"]["code"], "OVER_APPLIED");
  // Both amounts fit here, so the contact is the only thing left to refuse.
  EXPECT_EQ(allocate(other, 500, 500).status, 422);  // another customer's invoice
  // The full 500 is still accepted, which shows that the three refused payments took nothing off
  // the invoice.
  EXPECT_EQ(allocate(customer, 500, 500).status, 200);
  EXPECT_EQ(get("/api/v1/invoices/" + id, token).data()["outstanding"]["amount"], 0);
  EXPECT_EQ(allocate(customer, 1, 1).status, 422);  // nothing left to settle
}

}  // namespace
}  // namespace corb::server::testing
