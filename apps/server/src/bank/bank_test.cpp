// Bank statements: reading OFX and CSV files, imports without duplicates, matching, movements
// made from statement lines, finishing and undoing reconciliations, and what reconciled
// movements refuse.
#include <fstream>

#include "bank/statement.h"
#include "books/dates.h"
#include "corb/ids.h"
#include "demo/seed.h"
#include "testing/server_fixture.h"

namespace corb::server::testing {
namespace {

// The money object the API takes. The amount counts whole shillings: 30000 appears in messages as
// UGX 30,000, so there is no factor of 100.
Json ugx(int64_t amount) {
  return {{"amount", amount}, {"currency", "UGX"}};
}

TEST(BankReading, AmountsAndDatesInTheFormatsBanksWrite) {
  struct AmountCase {
    const char* text;
    char separator;
    int digits;
    std::optional<int64_t> want;
  };
  // digits is the number of decimals the currency has, and want is in its smallest unit: 1,234.50
  // with two decimals gives 123450. Brackets, a leading minus and a trailing minus all make the
  // amount negative. Surplus decimals pass only when they are zero, so with no decimals 150000.00
  // is read and 150000.50 is refused. The row of twenty nines does not fit in int64_t and must
  // give nullopt, not a wrapped number.
  for (const auto& c : std::vector<AmountCase>{
           {"1,234.50", '.', 2, 123450},
           {"1.234,50", ',', 2, 123450},
           {"-12", '.', 2, -1200},
           {"(40.00)", '.', 2, -4000},
           {"12.50-", '.', 2, -1250},
           {"+7.5", '.', 2, 750},
           {"150000", '.', 0, 150000},
           {"150000.00", '.', 0, 150000},
           {"150000.50", '.', 0, std::nullopt},
           {"12.345", '.', 2, std::nullopt},
           {"abc", '.', 2, std::nullopt},
           {"", '.', 2, std::nullopt},
           {"99999999999999999999", '.', 2, std::nullopt},
       }) {
    EXPECT_EQ(bank::readAmount(c.text, c.separator, c.digits), c.want) << c.text;
  }
  struct DateCase {
    const char* text;
    const char* format;
    std::optional<std::string> want;
  };
  // The first four rows write the same day in four formats. The others must fail: 31 February may
  // not roll over into March, the separators and order must be those of the format, and a
  // one-digit day is not accepted where DD stands.
  for (const auto& c : std::vector<DateCase>{
           {"2026-11-03", "YYYY-MM-DD", "2026-11-03"},
           {"03/11/2026", "DD/MM/YYYY", "2026-11-03"},
           {"11/03/2026", "MM/DD/YYYY", "2026-11-03"},
           {"03.11.2026", "DD.MM.YYYY", "2026-11-03"},
           {"31/02/2026", "DD/MM/YYYY", std::nullopt},
           {"2026-11-03", "DD/MM/YYYY", std::nullopt},
           {"3/11/2026", "DD/MM/YYYY", std::nullopt},
       }) {
    EXPECT_EQ(bank::readDate(c.text, c.format), c.want) << c.text << " " << c.format;
  }
}

// A small OFX 1.x statement (SGML, as most banks still send) with the given transactions.
std::string ofxFile(
    const std::vector<std::tuple<std::string, std::string, int64_t, std::string>>& txns) {
  // The account, the period and the closing part are the same for every file. BALAMT stays 0
  // whatever the transactions add up to, so tests that finish a reconciliation state the closing
  // balance themselves.
  std::string s =
      "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\nSECURITY:NONE\nENCODING:USASCII\nCHARSET:1252\n"
      "COMPRESSION:NONE\nOLDFILEUID:NONE\nNEWFILEUID:NONE\n\n<OFX>\n<SIGNONMSGSRSV1><SONRS>"
      "<STATUS><CODE>0<SEVERITY>INFO</STATUS><DTSERVER>20261201<LANGUAGE>ENG</SONRS>"
      "</SIGNONMSGSRSV1>\n<BANKMSGSRSV1><STMTTRNRS><TRNUID>1<STATUS><CODE>0<SEVERITY>INFO</STATUS>"
      "<STMTRS><CURDEF>UGX<BANKACCTFROM><BANKID>123<ACCTID>0042<ACCTTYPE>CHECKING</BANKACCTFROM>"
      "<BANKTRANLIST><DTSTART>20261101<DTEND>20261130\n";
  // Each tuple is the FITID, the date as YYYYMMDD, the signed amount and the name. In OFX the
  // FITID is the bank's own id for a transaction, meant for spotting repeats, so a test reuses one
  // only to send the same transaction again.
  for (const auto& [id, date, amount, name] : txns) {
    s += "<STMTTRN><TRNTYPE>" + std::string(amount < 0 ? "DEBIT" : "CREDIT") + "<DTPOSTED>" + date +
         "<TRNAMT>" + std::to_string(amount) + "<FITID>" + id + "<NAME>" + name + "</STMTTRN>\n";
  }
  s += "</BANKTRANLIST><LEDGERBAL><BALAMT>0<DTASOF>20261130</LEDGERBAL></STMTRS></STMTTRNRS>"
       "</BANKMSGSRSV1></OFX>\n";
  return s;
}

// Fixture for the bank tests, which work through the HTTP API. SetUp runs before each test and
// fills token, bankId and customer; the helpers read these, so they can be called only after it.
class Bank : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    token = setupCompany();
    bankId = accountId("bank");
    customer = create(token, "contacts", {{"name", "Acme Traders"}, {"kind", "customer"}});
  }
  // A null mapping leaves the form field out altogether, which is how a test relies on the stored
  // mapping or provokes the request for one. The response comes back unchecked so that refusals
  // can be examined too.
  Resp import(const std::string& bytes, const std::string& name, const Json& mapping = nullptr) {
    std::vector<std::tuple<std::string, std::string, std::string>> parts = {{"file", bytes, name}};
    if (!mapping.is_null()) parts.emplace_back("mapping", mapping.dump(), "");
    return postForm("/api/v1/bank/accounts/" + bankId + "/import", parts, token);
  }
  // Reads the current state from the server. The returned Json is a snapshot, so tests call this
  // again after an import, a match or an undo before they look at the lines.
  Json workspace() {
    auto r = get("/api/v1/bank/accounts/" + bankId + "/workspace", token);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.data();
  }
  // A posted document; answers its id.
  std::string posted(const std::string& path, const Json& body) {
    // Creating and posting are separate requests, answered with 201 and 200. The path names the
    // collection in both, so one helper serves invoices, payments and expenses.
    auto d = post("/api/v1/" + path, body, token);
    EXPECT_EQ(d.status, 201) << d.body;
    std::string id = d.data()["id"];
    auto p = post("/api/v1/" + path + "/" + id + "/post", Json::object(), token);
    EXPECT_EQ(p.status, 200) << p.body;
    return id;
  }
  std::string invoice(const std::string& date, int64_t amount) {
    return posted(
        "invoices",
        {{"contact_id", customer},
         {"txn_date", date},
         {"currency", "UGX"},
         {"items", {{{"description", "Work"}, {"quantity", 1}, {"unit_price", ugx(amount)}}}}});
  }
  // The id returned is that of the payment, used for voiding it. Matching needs the id of its
  // journal line instead, which movementsWith finds by amount.
  std::string paymentReceived(const std::string& date, int64_t amount) {
    return posted("payments", {{"kind", "received"},
                               {"contact_id", customer},
                               {"txn_date", date},
                               {"amount", ugx(amount)},
                               {"account_id", bankId}});
  }
  // The amount is given as a positive number, but money leaves the bank account, so the movement
  // counts as negative: an expense of 45000 is the counterpart of a statement line of -45000.
  std::string expense(const std::string& date, int64_t amount) {
    return posted("expenses", {{"txn_date", date},
                               {"account_id", accountId("operating")},
                               {"paid_from_id", bankId},
                               {"amount", ugx(amount)},
                               {"memo", "Office rent"}});
  }
  // The id of the open statement line with this amount.
  std::string lineWith(const Json& ws, int64_t amount) {
    // The amount is signed and the first line that has it wins, so lines that a test looks up this
    // way need distinct amounts. Without a hit the test is marked as failed but runs on with an
    // empty id, because the fatal ASSERT macros cannot be used in a function that returns a value.
    for (const auto& l : ws["lines"])
      if (l["amount"]["amount"] == amount) return l["id"];
    ADD_FAILURE() << "no line of " << amount;
    return "";
  }
  std::vector<std::string> movementsWith(const Json& ws, int64_t amount) {
    // Returns every movement with this signed amount, as two equal expenses may both be open. The
    // list may be empty, so a caller that takes element 0 must have made such a movement first.
    std::vector<std::string> out;
    for (const auto& m : ws["movements"])
      if (m["amount"]["amount"] == amount) out.push_back(m["journal_line_id"]);
    return out;
  }
  // Succeeds only if the closing balance equals the opening balance plus the matched movements.
  // The response is returned unchecked because one test needs the refusal.
  Resp finish(const std::string& date, int64_t closing) {
    return post(
        "/api/v1/bank/reconciliations",
        {{"account_id", bankId}, {"statement_date", date}, {"closing_balance", ugx(closing)}},
        token);
  }
  std::string token, bankId, customer;
};

// Fits the header line of the CSV tests. Money out and money in are separate columns without
// signs; the import makes money out negative, so "1,500" there becomes -1500.
const Json kMapping = {{"date", "Date"},          {"description", "Details"},
                       {"reference", "Ref"},      {"debit", "Money out"},
                       {"credit", "Money in"},    {"date_format", "DD/MM/YYYY"},
                       {"decimal_separator", "."}};

TEST_F(Bank, CsvImportRemembersTheMappingAndSkipsLinesAlreadyThere) {
  // The two coffee rows are identical on purpose: they stand for two purchases, so a repeat within
  // one file must not be taken for a duplicate. The quoted "1,500" has a comma that must not split
  // the field.
  std::string first =
      "Date,Details,Ref,Money out,Money in\r\n"
      "02/11/2026,Coffee,,\"1,500\",\r\n"
      "02/11/2026,Coffee,,\"1,500\",\r\n"
      "05/11/2026,Deposit Acme,INV-0001,,250000\r\n";
  // Without a mapping the server asks for one.
  auto r = import(first, "nov.csv");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.json["error"]["code"], "MAPPING_NEEDED");
  r = import(first, "nov.csv", kMapping);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data()["added"], 3);
  // The overlapping next file reuses the stored mapping; both coffees are kept once each.
  std::string second = first + "09/11/2026,Bank charges,,2000,\r\n";
  // The file holds the three known rows and a new one. Two coffees in the file meet two already
  // stored, so neither is added: 3 skipped, 1 added.
  r = import(second, "nov-full.csv");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data()["added"], 1);
  EXPECT_EQ(r.data()["skipped"], 3);
  Json ws = workspace();
  ASSERT_EQ(ws["lines"].size(), 4u);
  EXPECT_EQ(ws["lines"][0]["amount"]["amount"], -1500);
  EXPECT_EQ(ws["lines"][2]["reference"], "INV-0001");
  EXPECT_EQ(ws["csv_mapping"]["date_format"], "DD/MM/YYYY");
  // Both imports are in the activity log.
  auto logged =
      app->db().queryInt("SELECT count(*) FROM audit_log WHERE action = 'bank.import'", {});
  ASSERT_TRUE(logged.ok());
  // Three uploads were sent, but the first was refused for want of a mapping and leaves no entry.
  EXPECT_EQ(logged.value, 2);
}

TEST_F(Bank, AnImportIsTakenBackOnlyWhileNoneOfItsLinesIsUsed) {
  // Gives the 250000 line of the first statement a movement to be matched with; the other lines
  // stay without one.
  paymentReceived("2026-11-04", 250000);
  ASSERT_EQ(
      import(ofxFile({{"A1", "20261106", 250000, "ACME"}, {"A2", "20261103", -45000, "RENT"}}),
             "nov.ofx")
          .status,
      200);
  ASSERT_EQ(import(ofxFile({{"B1", "20261110", -2000, "CHARGES"}}), "wrong-account.ofx").status,
            200);
  auto listed = get("/api/v1/bank/accounts/" + bankId + "/imports", token);
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.data().size(), 2u);
  Json wrong = listed.data()[0];  // newest first
  Json nov = listed.data()[1];
  EXPECT_EQ(wrong["file_name"], "wrong-account.ofx");
  EXPECT_EQ(wrong["lines"], 1);
  EXPECT_EQ(nov["lines"], 2);
  EXPECT_EQ(nov["matched"], 0);

  // A matched line keeps its statement; so does a line cleared by a reconciliation.
  Json ws = workspace();
  std::string line = lineWith(ws, 250000);
  ASSERT_EQ(post("/api/v1/bank/lines/" + line + "/match",
                 {{"journal_line_ids", movementsWith(ws, 250000)}}, token)
                .status,
            200);
  auto r = del("/api/v1/bank/imports/" + nov["id"].get<std::string>(), token);
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(r.json["error"]["code"], "IMPORT_MATCHED");
  // Sets the reconciliation directly in the table, which spares the test a whole reconciliation.
  // The line is still matched at this point, so the next answer also shows that IMPORT_RECONCILED
  // takes precedence over IMPORT_MATCHED. exec returns an error value, so ASSERT_FALSE means that
  // the statement worked.
  ASSERT_FALSE(
      app->db().exec("UPDATE bank_lines SET reconciliation_id = 'r1' WHERE id = ?", {line}));
  r = del("/api/v1/bank/imports/" + nov["id"].get<std::string>(), token);
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(r.json["error"]["code"], "IMPORT_RECONCILED");
  // An empty reconciliation_id marks the line as open again; without this reset the later removal
  // would be refused.
  ASSERT_FALSE(app->db().exec("UPDATE bank_lines SET reconciliation_id = '' WHERE id = ?", {line}));
  // Both refusals left everything in place: two lines from the first statement and one from the
  // second.
  EXPECT_EQ(workspace()["lines"].size(), 3u);

  // The unused import goes, lines and all, and the activity log says so.
  r = del("/api/v1/bank/imports/" + wrong["id"].get<std::string>(), token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data()["removed"], 1);
  EXPECT_EQ(workspace()["lines"].size(), 2u);
  EXPECT_EQ(get("/api/v1/bank/accounts/" + bankId + "/imports", token).data().size(), 1u);
  auto logged =
      app->db().queryInt("SELECT count(*) FROM audit_log WHERE action = 'bank.import.remove'", {});
  ASSERT_TRUE(logged.ok());
  EXPECT_EQ(logged.value, 1);
  // The import is gone, so removing it a second time finds nothing.
  EXPECT_EQ(del("/api/v1/bank/imports/" + wrong["id"].get<std::string>(), token).status, 404);

  // Once unmatched, the first statement can go too.
  ASSERT_EQ(del("/api/v1/bank/lines/" + line + "/match", token).status, 200);
  r = del("/api/v1/bank/imports/" + nov["id"].get<std::string>(), token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data()["removed"], 2);
  EXPECT_EQ(workspace()["lines"].size(), 0u);
}

TEST_F(Bank, ConfirmingEveryProposalAtOnceMakesAllOfThemOrNone) {
  paymentReceived("2026-11-04", 250000);
  expense("2026-11-02", 45000);
  ASSERT_EQ(import(ofxFile({{"A", "20261106", 250000, "ACME"}, {"B", "20261103", -45000, "RENT"}}),
                   "s.ofx")
                .status,
            200);
  Json ws = workspace();
  ASSERT_EQ(ws["proposals"].size(), 2u);
  // Puts each proposal into the form the batch request takes, so the test confirms exactly what
  // the server suggested.
  Json matches = Json::array();
  for (const auto& p : ws["proposals"])
    matches.push_back({{"line_id", p["line_id"]}, {"journal_line_ids", p["journal_line_ids"]}});
  // Counts the lines that have at least one match; each comparison adds 0 or 1. The workspace is
  // read anew on every call, so the lambda can be used before and after a request.
  auto matchedLines = [&] {
    int n = 0;
    Json now = workspace();
    for (const auto& l : now["lines"]) n += !l["matched_journal_line_ids"].empty();
    return n;
  };

  // One refusal leaves every line as it was, and says which match it was.
  Json spoiled = matches;
  // The second match is spoiled, not the first, so that a valid one comes before the failure. If
  // the server kept what it had done up to then, matchedLines would give 1 instead of 0.
  spoiled[1]["journal_line_ids"] = Json::array({"no-such-movement"});
  auto r = post("/api/v1/bank/matches", {{"matches", spoiled}}, token);
  EXPECT_GE(r.status, 400) << r.body;
  // rfind with position 0 finds the text only at the very start, so this is a prefix check.
  // Matches are numbered from 1 in the message: index 1 is "Match 2 of 2".
  EXPECT_EQ(r.message().rfind("Nothing was matched. Match 2 of 2: ", 0), 0u) << r.message();
  EXPECT_EQ(matchedLines(), 0);
  // Three malformed bodies: an empty list, an entry that has no line_id and no movements, and an
  // entry that is a string instead of an object.
  for (const Json& bad : {Json::array(), Json::array({{{"journal_line_ids", Json::array()}}}),
                          Json::array({"line"})}) {
    EXPECT_EQ(post("/api/v1/bank/matches", {{"matches", bad}}, token).status, 422) << bad;
  }

  // The same proposals go through now, which they could not if the refused batch had left one of
  // them matched.
  r = post("/api/v1/bank/matches", {{"matches", matches}}, token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data()["confirmed"], 2);
  EXPECT_EQ(matchedLines(), 2);
  EXPECT_EQ(workspace()["proposals"].size(), 0u);
}

TEST_F(Bank, BadFilesAreRefusedWithReasonsAndImportNothing) {
  struct Case {
    std::string name;
    std::string bytes;
    Json mapping;
    std::string says;
  };
  std::string header = "Date,Details,Ref,Money out,Money in\n";
  // Rows are counted with the header as row 1, so the second data row is row 3. In the bad date
  // and bad amount files a valid row comes first; the check after the loop, that no line exists,
  // therefore shows that a file is not imported in part.
  for (const auto& c : std::vector<Case>{
           {"bad date", header + "02/11/2026,Ok,,1,\n2026-11-03,Bad,,1,\n", kMapping,
            "Row 3: the date \"2026-11-03\" is not in the format DD/MM/YYYY"},
           {"bad amount", header + "02/11/2026,Ok,,1,\n03/11/2026,Bad,,ten,\n", kMapping,
            "Row 3: the money out \"ten\" is not a number"},
           {"missing column", "When,What,Amount\n02/11/2026,x,1\n", kMapping,
            "The file has no column named \"Date\""},
           {"only a header", header, kMapping, "no statement lines"},
           {"not utf-8", std::string("Date,Details\n\xff\xfe,x\n"), kMapping, "not UTF-8"},
           {"damaged ofx", "OFXHEADER:100\nDATA:OFXSGML\n\n<OFX><BANKMSGSRSV1>", nullptr, "OFX"},
       }) {
    // Even the damaged OFX file is sent under a .csv name and without a mapping, so a message that
    // speaks of OFX depends on the content, not on the file name.
    auto r = import(c.bytes, c.name + ".csv", c.mapping);
    EXPECT_EQ(r.status, 422) << c.name << ": " << r.body;
    EXPECT_NE(r.message().find(c.says), std::string::npos) << c.name << ": " << r.message();
  }
  EXPECT_EQ(workspace()["lines"].size(), 0u);
  // A mapping that cannot work is refused field by field.
  auto r = import(header + "02/11/2026,Ok,,1,\n", "x.csv",
                  {{"date", "Date"}, {"description", "Details"}, {"amount", "A"}, {"debit", "B"}});
  // This refusal is read from details, an object keyed by the mapping's own field names, whereas
  // the cases above are told apart by their message.
  EXPECT_EQ(r.status, 422);
  EXPECT_TRUE(r.json["error"]["details"].contains("amount")) << r.body;
}

TEST_F(Bank, OfxImportSkipsTransactionsTheBankAlreadySent) {
  std::string file = ofxFile(
      {{"T1", "20261103", -45000, "RENT NOVEMBER"}, {"T2", "20261106", 250000, "ACME TRADERS"}});
  auto r = import(file, "nov.ofx");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data()["added"], 2);
  // T2 is sent again exactly as before and T3 is new, hence one skipped and one added. The .qfx
  // ending of the second file must be accepted just like .ofx.
  std::string again =
      ofxFile({{"T2", "20261106", 250000, "ACME TRADERS"}, {"T3", "20261110", -2000, "CHARGES"}});
  r = import(again, "nov2.qfx");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.data()["added"], 1);
  EXPECT_EQ(r.data()["skipped"], 1);
  Json ws = workspace();
  ASSERT_EQ(ws["lines"].size(), 3u);
  EXPECT_EQ(ws["lines"][0]["date"], "2026-11-03");
  EXPECT_EQ(ws["lines"][0]["description"], "RENT NOVEMBER");
  EXPECT_EQ(ws["lines"][0]["amount"]["amount"], -45000);
}

TEST_F(Bank, ProposalsMatchesAndSplits) {
  std::string inv = invoice("2026-11-01", 250000);
  (void)inv;
  paymentReceived("2026-11-04", 250000);
  expense("2026-11-02", 45000);
  expense("2026-11-02", 45000);  // two candidates for one line: only one is proposed
  paymentReceived("2026-11-20", 30000);
  paymentReceived("2026-11-20", 20000);
  // Each line is a different case. A has one payment of the same amount two days earlier, B has
  // two equal expenses to choose from, C is the sum of two payments (30000 and 20000), and D has
  // no counterpart at all.
  std::string file = ofxFile({{"A", "20261106", 250000, "ACME TRADERS PAY-0001"},
                              {"B", "20261103", -45000, "RENT"},
                              {"C", "20261121", 50000, "TWO CHEQUES"},
                              {"D", "20261125", -999, "NOTHING LIKE IT"}});
  ASSERT_EQ(import(file, "s.ofx").status, 200);
  Json ws = workspace();
  // Same amount within a few days is proposed; the line without a counterpart gets nothing, and
  // each movement is proposed once.
  std::map<std::string, std::string> proposed;
  // Maps a line id to the first movement proposed for it. The count checks below come before any
  // use of [] on the same key, because [] would insert an empty entry and make the count 1.
  for (const auto& p : ws["proposals"]) proposed[p["line_id"]] = p["journal_line_ids"][0];
  EXPECT_EQ(proposed.count(lineWith(ws, 250000)), 1u);
  EXPECT_EQ(proposed[lineWith(ws, 250000)], movementsWith(ws, 250000)[0]);
  // Either of the two equal expenses may be the one proposed, so only the presence of a proposal
  // is checked.
  EXPECT_EQ(proposed.count(lineWith(ws, -45000)), 1u);
  EXPECT_EQ(proposed.count(lineWith(ws, -999)), 0u);
  // No single movement has this amount, and the pair that adds up to it is not suggested; the user
  // has to put a split together by hand, as the next steps do.
  EXPECT_EQ(proposed.count(lineWith(ws, 50000)), 0u);

  std::string line = lineWith(ws, 50000);
  std::string base = "/api/v1/bank/lines/" + line + "/match";
  // A split must add up to the line.
  auto r = post(base, {{"journal_line_ids", movementsWith(ws, 30000)}}, token);
  EXPECT_EQ(r.status, 422);
  EXPECT_NE(r.message().find("add up to UGX 30,000 but the statement line is UGX 50,000"),
            std::string::npos)
      << r.body;
  std::vector<std::string> both = movementsWith(ws, 30000);
  // Together the two movements give 30000 + 20000 = 50000, exactly the amount of the line, so the
  // split is now accepted.
  both.push_back(movementsWith(ws, 20000)[0]);
  r = post(base, {{"journal_line_ids", both}}, token);
  ASSERT_EQ(r.status, 200) << r.body;
  // A movement belongs to one line only.
  r = post("/api/v1/bank/lines/" + lineWith(ws, 250000) + "/match",
           {{"journal_line_ids", movementsWith(ws, 30000)}}, token);
  EXPECT_NE(r.status, 200);
  // Something that is not a movement of the account is refused.
  r = post("/api/v1/bank/lines/" + lineWith(ws, -999) + "/match",
           {{"journal_line_ids", {ids::New()}}}, token);
  // The id is well formed but newly made, so it belongs to no journal line.
  EXPECT_EQ(r.status, 422);
  ws = workspace();
  for (const auto& l : ws["lines"])
    if (l["id"] == line) {
      EXPECT_EQ(l["matched_journal_line_ids"].size(), 2u);
    }
  // One DELETE on the line's match path frees both movements of the split; there is no request for
  // each movement.
  ASSERT_EQ(del(base, token).status, 200);
  ws = workspace();
  for (const auto& l : ws["lines"])
    if (l["id"] == line) {
      EXPECT_EQ(l["matched_journal_line_ids"].size(), 0u);
    }
}

TEST_F(Bank, MovementsMadeFromLinesAreMatchedAtOnce) {
  std::string inv = invoice("2026-11-01", 80000);
  std::string file = ofxFile({{"A", "20261105", 80000, "ACME"},
                              {"B", "20261106", -12000, "STATIONERY"},
                              {"C", "20261107", -100000, "TO SAVINGS"}});
  ASSERT_EQ(import(file, "s.ofx").status, 200);
  Json ws = workspace();
  struct Case {
    int64_t amount;
    Json body;
    std::string kind;
  };
  // The transfer needs a second account for the other side, so it is created before the cases run.
  std::string savings =
      create(token, "accounts",
             {{"code", "1005"}, {"name", "Savings"}, {"type", "asset"}, {"subtype", "bank"}});
  // The sign of the line fits the kind: money in settles the invoice, money out becomes an expense
  // or a transfer. The bodies carry no amount, since the server takes it from the statement line.
  for (const auto& c : std::vector<Case>{
           {80000, {{"kind", "payment"}, {"document_id", inv}}, "payment"},
           {-12000, {{"kind", "expense"}, {"account_id", accountId("operating")}}, "expense"},
           {-100000, {{"kind", "transfer"}, {"account_id", savings}}, "transfer"},
       }) {
    auto r = post("/api/v1/bank/lines/" + lineWith(ws, c.amount) + "/create", c.body, token);
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.data()["kind"], c.kind);
  }
  // The invoice is paid, and every line now has its movement.
  EXPECT_EQ(get("/api/v1/invoices/" + inv, token).data()["outstanding"]["amount"], 0);
  ws = workspace();
  // No match request was sent in this test, so the single match on each line was made by the
  // create request itself.
  for (const auto& l : ws["lines"]) EXPECT_EQ(l["matched_journal_line_ids"].size(), 1u) << l.dump();
  // An expense cannot come from money in; a payment needs an open document.
  ASSERT_EQ(import(ofxFile({{"D", "20261108", 5000, "REFUND"}}), "d.ofx").status, 200);
  ws = workspace();
  auto r = post("/api/v1/bank/lines/" + lineWith(ws, 5000) + "/create",
                {{"kind", "expense"}, {"account_id", accountId("operating")}}, token);
  EXPECT_EQ(r.status, 422);
  // This relies on the first case above, which paid the invoice in full: with 0 outstanding there
  // is nothing left for these 5000 to settle.
  r = post("/api/v1/bank/lines/" + lineWith(ws, 5000) + "/create",
           {{"kind", "payment"}, {"document_id", inv}}, token);
  EXPECT_EQ(r.status, 422);
  EXPECT_NE(r.message().find("outstanding"), std::string::npos) << r.body;
}

TEST_F(Bank, FinishingNeedsZeroDifferenceAndLocksMovementsUntilUndone) {
  std::string pay = paymentReceived("2026-11-04", 250000);
  std::string exp = expense("2026-11-02", 45000);
  paymentReceived("2026-11-28", 7000);  // outstanding: not on the statement yet
  ASSERT_EQ(import(ofxFile({{"A", "20261106", 250000, "ACME"}, {"B", "20261103", -45000, "RENT"}}),
                   "s.ofx")
                .status,
            200);
  Json ws = workspace();
  // Confirms the proposals one at a time. They cover the 250000 payment and the 45000 expense,
  // while the 7000 payment has no line and stays unmatched.
  for (const auto& p : ws["proposals"]) {
    ASSERT_EQ(post("/api/v1/bank/lines/" + p["line_id"].get<std::string>() + "/match",
                   {{"journal_line_ids", p["journal_line_ids"]}}, token)
                  .status,
              200);
  }
  auto s = get("/api/v1/bank/accounts/" + bankId +
                   "/summary?statement_date=2026-11-30&closing_balance=200000",
               token);
  ASSERT_EQ(s.status, 200) << s.body;
  // Cleared is 250000 - 45000 = 205000. The difference is the closing balance minus opening
  // balance and cleared: 200000 - (0 + 205000) = -5000.
  EXPECT_EQ(s.data()["cleared"]["amount"], 205000);
  EXPECT_EQ(s.data()["difference"]["amount"], -5000);
  // The same figures as in the summary, so finishing has to fail with the same difference; with
  // 205000 it becomes zero and the next attempt succeeds.
  auto r = finish("2026-11-30", 200000);
  EXPECT_EQ(r.status, 422);
  EXPECT_NE(r.message().find("The difference is -UGX 5,000"), std::string::npos) << r.body;
  r = finish("2026-11-30", 205000);
  ASSERT_EQ(r.status, 201) << r.body;
  std::string rec = r.data()["id"];
  EXPECT_EQ(r.data()["cleared_count"], 2);

  // Reconciled documents and entries refuse changes, with the way out in the message.
  r = post("/api/v1/payments/" + pay + "/void", {{"date", "2026-12-01"}}, token);
  EXPECT_EQ(r.status, 409);
  EXPECT_NE(r.message().find("Undo that reconciliation"), std::string::npos) << r.body;
  // Voiding is refused for both kinds of document, not just for payments.
  r = post("/api/v1/expenses/" + exp + "/void", {{"date", "2026-12-01"}}, token);
  EXPECT_EQ(r.status, 409);
  // The open workspace no longer shows them; the report does.
  ws = workspace();
  EXPECT_EQ(ws["lines"].size(), 0u);
  // What remains is the 7000 payment, which was never on the statement. The report below lists the
  // same movement as outstanding.
  EXPECT_EQ(ws["movements"].size(), 1u);
  auto rep = get("/api/v1/bank/reconciliations/" + rec + "/report", token);
  ASSERT_EQ(rep.status, 200) << rep.body;
  EXPECT_EQ(rep.data()["opening_balance"]["amount"], 0);
  EXPECT_EQ(rep.data()["cleared_total"]["amount"], 205000);
  EXPECT_EQ(rep.data()["closing_balance"]["amount"], 205000);
  ASSERT_EQ(rep.data()["outstanding"].size(), 1u);
  EXPECT_EQ(rep.data()["outstanding_total"]["amount"], 7000);
  // Both export formats are requested from the same report address. The size check only guards
  // against an empty or stub file; the content is not examined.
  for (const auto& [format, type] : std::vector<std::pair<std::string, std::string>>{
           {"pdf", "application/pdf"},
           {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}}) {
    auto f = get("/api/v1/bank/reconciliations/" + rec + "/report?format=" + format, token);
    EXPECT_EQ(f.status, 200) << format;
    EXPECT_EQ(f.header("Content-Type"), type);
    EXPECT_GT(f.body.size(), 500u);
  }
  // The next reconciliation opens at this one's closing balance.
  s = get(
      "/api/v1/bank/accounts/" + bankId + "/summary?statement_date=2026-12-31&closing_balance=0",
      token);
  // The closing_balance=0 in the query has no influence on this figure, which comes from the
  // finished reconciliation.
  EXPECT_EQ(s.data()["opening_balance"]["amount"], 205000);

  // Undo: the movements are open again and can be voided.
  ASSERT_EQ(post("/api/v1/bank/reconciliations/" + rec + "/undo", Json::object(), token).status,
            200);
  // Undoing is not repeatable: a second attempt conflicts instead of quietly succeeding.
  EXPECT_EQ(post("/api/v1/bank/reconciliations/" + rec + "/undo", Json::object(), token).status,
            409);
  EXPECT_EQ(workspace()["lines"].size(), 2u);
  // The same request that was refused with 409 while the reconciliation stood.
  r = post("/api/v1/payments/" + pay + "/void", {{"date", "2026-12-01"}}, token);
  EXPECT_EQ(r.status, 200) << r.body;
  // The voided payment's match no longer counts.
  const Json after = workspace();  // kept: a loop over a temporary's member reads freed memory
  // The line of 250000 stays in the workspace when its payment is voided, but it counts as
  // unmatched again, so it can be given another movement.
  for (const auto& l : after["lines"]) {
    if (l["amount"]["amount"] == 250000) {
      EXPECT_EQ(l["matched_journal_line_ids"].size(), 0u);
    }
  }
}

TEST_F(Bank, ReconciledHandKeyedEntriesRefusePushedChanges) {
  // The ids are chosen here and not by the server, so the lines can refer to their entry within
  // the same push, and bankLine can be matched later without looking it up.
  std::string entry = ids::New(), bankLine = ids::New(), other = ids::New();
  // Builds one change as a client pushes it. The version is 0 for a record that does not exist yet
  // and 1 for one that was created and not changed since.
  auto change = [](const std::string& op, const std::string& model, const std::string& id,
                   int64_t version, Json data) {
    return Json{{"op", op}, {"model", model}, {"id", id}, {"version", version}, {"data", data}};
  };
  // The entry comes before the lines that refer to it. It balances, with 1000 debited to the bank
  // and 1000 credited to equity; the debit is the movement of 1000 that the statement line needs.
  Json results = push(
      token, {change("create", "journal_entries", entry, 0,
                     {{"reference", "JE-1"}, {"entry_date", "2026-11-02"}, {"memo", "Capital"}}),
              change("create", "journal_lines", bankLine, 0,
                     {{"journal_entry_id", entry},
                      {"account_id", bankId},
                      {"debit", ugx(1000)},
                      {"credit", ugx(0)}}),
              change("create", "journal_lines", other, 0,
                     {{"journal_entry_id", entry},
                      {"account_id", accountId("owner_equity")},
                      {"debit", ugx(0)},
                      {"credit", ugx(1000)}})});
  // A result without an "ok" field counts as a failure here. The refusal below passes true as the
  // default for the opposite reason: there, a missing field must not look like the expected false.
  for (const auto& r : results) ASSERT_TRUE(r.value("ok", false)) << results.dump();
  ASSERT_EQ(import(ofxFile({{"A", "20261102", 1000, "CAPITAL"}}), "s.ofx").status, 200);
  Json ws = workspace();
  ASSERT_EQ(post("/api/v1/bank/lines/" + lineWith(ws, 1000) + "/match",
                 {{"journal_line_ids", {bankLine}}}, token)
                .status,
            200);
  // The only movement is 1000, so a closing balance of 1000 leaves no difference.
  ASSERT_EQ(finish("2026-11-30", 1000).status, 201);
  results = push(token, {change("update", "journal_entries", entry, 1,
                                {{"reference", "JE-1"}, {"entry_date", "2026-11-03"}})});
  EXPECT_FALSE(results[0].value("ok", true));
  EXPECT_EQ(results[0]["code"], "RECONCILED") << results.dump();
  // This line is on the equity account and was never matched itself. It is refused because it
  // belongs to an entry whose bank line is reconciled, and removing it would unbalance that entry.
  results = push(token, {change("delete", "journal_lines", other, 1, Json::object())});
  EXPECT_EQ(results[0]["code"], "RECONCILED") << results.dump();
}

TEST_F(Bank, EachStepNeedsItsPermission) {
  std::string viewer = userWithRole("VIEWER");
  std::string accountant = userWithRole("ACCOUNTANT");
  // The two roles send the same request, so the different answers come from their permissions
  // alone.
  EXPECT_EQ(get("/api/v1/bank/accounts/" + bankId + "/workspace", viewer).status, 403);
  EXPECT_EQ(get("/api/v1/bank/accounts/" + bankId + "/workspace", accountant).status, 200);
  auto cat = get("/api/v1/permissions", token);
  if (cat.status == 200) {
    EXPECT_NE(cat.body.find("bank.reconcile"), std::string::npos);
  }
  // Only bank accounts take statements.
  auto r = get("/api/v1/bank/accounts/" + accountId("operating") + "/workspace", token);
  EXPECT_EQ(r.status, 422) << r.body;
}

// The demo company's statement file reconciles to zero once its lines are matched and the two
// movements the books lack are made from their lines.
class BankDemo : public ServerTest {};

TEST_F(BankDemo, TheStatementReconcilesToZero) {
  // The seed brings its own company and users, so this test does not call setupCompany and signs
  // in as a seeded user instead.
  auto seeded = seedDemo(app->db(), app->settings().dataDir, "demo password 1");
  ASSERT_TRUE(seeded.ok()) << seeded.err.message();
  std::string path = dataDir + "/demo/kampala-traders-bank-statement.ofx";
  EXPECT_NE(seeded.value.find(path), std::string::npos) << seeded.value;
  // Opening at the end makes tellg give the file size, which sets the length of the buffer; seekg
  // then goes back to the start before reading.
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  ASSERT_TRUE(f.good()) << path;
  std::string bytes(static_cast<size_t>(f.tellg()), '\0');
  f.seekg(0);
  f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_FALSE(bytes.empty());
  std::string token = login("owner@demo.corbellane.test", "demo password 1");
  std::string bank = accountId("bank");
  auto imported = postForm("/api/v1/bank/accounts/" + bank + "/import",
                           {{"file", bytes, "kampala-traders-bank-statement.ofx"}}, token);
  ASSERT_EQ(imported.status, 200) << imported.body;
  auto ws = get("/api/v1/bank/accounts/" + bank + "/workspace", token).data();
  int64_t closing = 0;
  // The closing balance is the sum of all statement lines. That is right only because nothing has
  // been reconciled before, so the opening balance is 0.
  for (const auto& l : ws["lines"]) closing += l["amount"]["amount"].get<int64_t>();
  for (const auto& p : ws["proposals"]) {
    auto r = post("/api/v1/bank/lines/" + p["line_id"].get<std::string>() + "/match",
                  {{"journal_line_ids", p["journal_line_ids"]}}, token);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // Read again after matching, because the earlier copy still shows these lines as unmatched.
  ws = get("/api/v1/bank/accounts/" + bank + "/workspace", token).data();
  std::vector<Json> open;
  for (const auto& l : ws["lines"])
    if (l["matched_journal_line_ids"].empty()) open.push_back(l);
  ASSERT_EQ(open.size(), 2u) << Json(open).dump();
  std::string charges;
  // query returns an error value, so ASSERT_FALSE means success. It does not say that a row was
  // found; charges stays empty if no account has this code.
  ASSERT_FALSE(
      app->db().query("SELECT id FROM records WHERE model = 'accounts' AND "
                      "json_extract(data, '$.code') = '6500'",
                      {}, [&](const sql::Row& r) { charges = r.text(0); }));
  for (const auto& l : open) {
    Json body = {{"kind", "expense"}, {"account_id", charges}};
    // Of the two open lines, money out is booked as an expense on the charges account, and money
    // in is booked as the payment of an invoice.
    if (l["amount"]["amount"].get<int64_t>() > 0) {
      std::string text = l["description"];
      // The invoice number is the last word of the description. In a text without spaces rfind
      // gives npos, and npos + 1 wraps to 0, so the whole text is taken.
      std::string number = text.substr(text.rfind(' ') + 1);
      std::string invoice;
      ASSERT_FALSE(
          app->db().query("SELECT id FROM records WHERE model = 'invoices' AND "
                          "json_extract(data, '$.number') = ?",
                          {number}, [&](const sql::Row& r) { invoice = r.text(0); }));
      body = {{"kind", "payment"}, {"document_id", invoice}};
    }
    auto r = post("/api/v1/bank/lines/" + l["id"].get<std::string>() + "/create", body, token);
    ASSERT_EQ(r.status, 201) << r.body;
  }
  // By now each line has its movement, so the cleared total should equal closing. The status 201
  // is itself the proof of a zero difference, since any other is refused with 422.
  auto r = post("/api/v1/bank/reconciliations",
                {{"account_id", bank},
                 {"statement_date", dates::addDays(dates::today(), -3)},
                 {"closing_balance", ugx(closing)}},
                token);
  ASSERT_EQ(r.status, 201) << r.body;
}

}  // namespace
}  // namespace corb::server::testing
