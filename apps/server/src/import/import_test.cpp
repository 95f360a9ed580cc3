// The CSV reader, and the check and import of each kind with good, bad and duplicate rows.
#include <set>

#include "import/csv.h"
#include "testing/server_fixture.h"

namespace corb::server::testing {
namespace {

// Each case is a whole file and the exact rows expected from it, with no error; malformed input
// follows after the loop.
TEST(Csv, ReadsWhatSpreadsheetsWrite) {
  using Rows = std::vector<std::vector<std::string>>;
  struct Case {
    std::string name;
    std::string text;
    Rows rows;
  };
  std::vector<Case> cases = {
      {"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"byte-order mark and CRLF",
       "\xEF\xBB\xBF"
       "a,b\r\n1,2\r\n",
       {{"a", "b"}, {"1", "2"}}},
      {"no final line end", "a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"old Mac line ends", "a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}},
      {"quoted comma",
       "name,city\n\"Okello, David\",Kampala\n",
       {{"name", "city"}, {"Okello, David", "Kampala"}}},
      {"doubled quotes", "q\n\"5\"\" pipe\"\n", {{"q"}, {"5\" pipe"}}},
      {"line break inside quotes",
       "a,b\n\"Plot 4\r\nKampala\",x\n",
       {{"a", "b"}, {"Plot 4\nKampala", "x"}}},
      {"empty values", "a,b,c\n,,\n", {{"a", "b", "c"}, {"", "", ""}}},
      {"semicolons", "a;b\n1,5;2\n", {{"a", "b"}, {"1,5", "2"}}},
      {"tabs", "a\tb\n1\t2\n", {{"a", "b"}, {"1", "2"}}},
      {"quote inside a value", "a\n5\" pipe\n", {{"a"}, {"5\" pipe"}}},
      {"UTF-8 text", "name\nNamubiru Ñandú\n", {{"name"}, {"Namubiru Ñandú"}}},
  };
  for (const auto& c : cases) {
    auto t = csv::parse(c.text);
    EXPECT_EQ(t.error, "") << c.name;
    EXPECT_EQ(t.rows, c.rows) << c.name;
  }
  // The quote opens in the second record and swallows the rest of the text, so the error names row
  // 2, where it started, and not the end of the file.
  auto open = csv::parse("a,b\n1,\"never closed\n2,3\n");
  EXPECT_EQ(open.errorRow, 2u);
  EXPECT_NE(open.error.find("row 2"), std::string::npos);
  EXPECT_TRUE(csv::validUtf8("Kampala – Ñ"));
  EXPECT_FALSE(csv::validUtf8("caf\xe9"));       // Latin-1
  EXPECT_FALSE(csv::validUtf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(csv::validUtf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(csv::validUtf8("\xe2\x82"));      // cut short
}

// Sends files through the HTTP endpoint as a form, so these tests cover the route, the reader, the
// planning and the writing together. A test must set token before it calls send.
class Import : public ServerTest {
 protected:
  // mode is "check" for a dry run or "import" to write. skip lets an import go ahead without the
  // rows that have problems.
  Resp send(const std::string& kind, const std::string& csv, const std::string& mode,
            bool skip = false, const std::string& date = "") {
    std::vector<std::tuple<std::string, std::string, std::string>> parts = {
        {"file", csv, kind + ".csv"},
        {"mode", mode, ""},
        {"skip_errors", skip ? "true" : "false", ""}};
    // The part is left out when empty, so a test can send a form with no date at all.
    if (!date.empty()) parts.emplace_back("date", date, "");
    return postForm("/api/v1/import/" + kind, parts, token);
  }
  // (row, field) of each problem.
  static std::vector<std::pair<int64_t, std::string>> problems(const Json& result) {
    std::vector<std::pair<int64_t, std::string>> out;
    for (const auto& e : result["errors"]) out.emplace_back(e["row"].get<int64_t>(), e["field"]);
    return out;
  }
  // Counts straight from the database, so a test sees what was stored whatever the import's answer
  // claims.
  int64_t live(const std::string& model) {
    return app->db()
        .queryInt("SELECT count(*) FROM records WHERE model = ? AND deleted = 0", {model})
        .value;
  }
  std::string token;
};

// Runs one file of each kind through four steps against the same company: a check, a refused
// import, an import that skips problems, and a second check. Later steps rely on what earlier ones
// wrote or left alone.
TEST_F(Import, EachKindIsCheckedThenImportedWithDuplicatesSkipped) {
  token = setupCompany();
  // These two records are there to be collided with: the contacts file repeats this name in lower
  // case with the same type, and the items file reuses CH-1.
  create(token, "contacts", {{"name", "Mukwano Stores"}, {"kind", "customer"}});
  create(token, "items",
         {{"name", "Old chair"},
          {"sku", "CH-1"},
          {"unit_price", {{"amount", 1}, {"currency", "UGX"}}}});
  struct Case {
    std::string kind;
    std::string model;
    std::string csv;
    // Every data row falls in one of three groups. In the contacts file 2 are valid, 1 is skipped
    // as already there, and rows 5 to 8 have problems, which makes 7.
    int64_t total, valid, skipped;
    std::vector<std::pair<int64_t, std::string>> problems;
    // The same file checked after the import: twins in the file are now in the books, and a
    // parent that came later in the file now exists.
    int64_t validAfter, skippedAfter;
  };
  // Rows are numbered by record with the header as 1. The line break inside the first address
  // therefore does not shift the numbers after it, and "Bad Kind" is row 5.
  std::vector<Case> cases = {
      {"contacts",
       "contacts",
       "kind,name,email,phone,address,tax_id,default_currency,payment_terms_days,is_active\r\n"
       "customer,\"Okello, David\",david@example.com,+256 700,\"Plot 4\nKampala\",,UGX,30,true\r\n"
       "supplier,Mukwano Stores,,,,,,,\r\n"     // same name, other type: new
       "Customer,mukwano stores,,,,,,,yes\r\n"  // already there (name and type)
       "shop,Bad Kind,,,,,,,\r\n"
       "both,Bad Email,not-an-email,,,,,14,\r\n"
       "both,Bad Terms,,,,,ugx1,many,maybe\r\n"
       "customer,\"Okello, David\",,,,,,,\r\n",  // twice in the file
       7,
       2,
       1,
       {{5, "kind"},
        {6, "email"},
        {7, "default_currency"},
        {7, "payment_terms_days"},
        {7, "is_active"},
        {8, "name"}},
       0,
       4},
      {"items",
       "items",
       "SKU,Name,Type (service or product),Unit price,unit_cost,income_account (code),"
       "expense_account,default_tax_rate,is_active\n"
       "CH-2,Chair,product,\"50,000\",32000,4000,5000,vat,\n"
       "CH-1,Chair again,product,60000,,,,,\n"  // the SKU is taken
       ",Consulting hour,service,150000.00,,,,,\n"
       "CH-3,Desk,furniture,1.5,-2,9999,,Sales tax,\n"
       "CH-2,Chair twin,,1,,,,,\n",
       5,
       2,
       1,
       {{5, "type"},
        {5, "unit_price"},
        {5, "unit_cost"},
        {5, "income_account"},
        {5, "default_tax_rate"},
        {6, "sku"}},
       0,
       4},
      {"accounts",
       "accounts",
       "code,name,type,subtype,parent,is_active\n"
       "1000,Bank again,asset,bank,,\n"  // the code is taken
       "1050,Mobile money,asset,bank,1000,true\n"
       "1051,MTN wallet,asset,bank,1050,\n"     // parent earlier in the file
       "1052,Airtel wallet,asset,bank,1060,\n"  // parent later in the file
       "1060,Petty cash,asset,cash,,\n"
       "6950,Fines,expense,,1000,\n"  // parent of another type
       "6960,Fees,spending,,,\n",
       7,
       3,
       1,
       {{5, "parent"}, {7, "parent"}, {8, "type"}},
       1,
       4},
      {"tax-rates",
       "tax_rates",
       "name,rate_percent,sales_account,purchase_account,is_active\n"
       "VAT,18,,,\n"  // already there
       "Reduced,7.5%,,,\n"
       "Zero rated,0,2100,1200,true\n"
       "Too high,101,,,\n"
       "Odd,7.555,,,\n"
       "Missing account,5,9999,,\n",
       6,
       2,
       1,
       {{5, "rate_percent"}, {6, "rate_percent"}, {7, "sales_account"}},
       0,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Taken afresh for each kind, so records made by the company setup or an earlier case do not
    // disturb the comparison.
    int64_t before = live(c.model);
    auto checked = send(c.kind, c.csv, "check");
    ASSERT_EQ(checked.status, 200) << checked.body;
    Json r = checked.data();
    EXPECT_EQ(r["total"], c.total);
    EXPECT_EQ(r["valid"], c.valid);
    EXPECT_EQ(r["skipped"], c.skipped);
    EXPECT_FALSE(r["applied"].get<bool>());
    EXPECT_EQ(problems(r), c.problems) << r["errors"].dump();
    EXPECT_GE(r["preview"].size(), 2u);
    // A check must leave the books as they were, even with valid rows in the file.
    EXPECT_EQ(live(c.model), before);

    auto refused = send(c.kind, c.csv, "import");  // problems, and no skip: nothing is written
    EXPECT_FALSE(refused.data()["applied"].get<bool>());
    EXPECT_EQ(live(c.model), before);

    auto imported = send(c.kind, c.csv, "import", true);
    ASSERT_EQ(imported.status, 200) << imported.body;
    EXPECT_TRUE(imported.data()["applied"].get<bool>());
    EXPECT_EQ(imported.data()["valid"], c.valid);
    // Only the valid rows add records; duplicates and rows with problems add nothing.
    EXPECT_EQ(live(c.model), before + c.valid);

    // Everything imported now counts as a duplicate. For accounts, 1000, 1050, 1051 and 1060 are
    // skipped, while 1052 becomes valid because its parent 1060 now exists.
    auto again = send(c.kind, c.csv, "check", true);
    EXPECT_EQ(again.data()["valid"], c.validAfter);
    EXPECT_EQ(again.data()["skipped"], c.skippedAfter);
  }

  // What was written is what the rows said, amounts in the company's currency as typed.
  auto contact = app->db().queryText(
      "SELECT data FROM records WHERE model = 'contacts' AND json_extract(data, '$.name') = "
      "'Okello, David'");
  auto c = *parseJson(contact.value);
  EXPECT_EQ(c["address"], "Plot 4\nKampala");
  // Compared with a number, so the text "30" from the file must have been converted.
  EXPECT_EQ(c["payment_terms_days"], 30);
  auto item = *parseJson(
      app->db()
          .queryText("SELECT data FROM records WHERE model = 'items' AND json_extract(data, "
                     "'$.sku') = 'CH-2'")
          .value);
  // The file says "50,000"; the thousands comma is dropped and the company's currency is added.
  EXPECT_EQ(item["unit_price"], Json({{"amount", 50000}, {"currency", "UGX"}}));
  // The file gives the code 4000, but the record must hold the account's id.
  EXPECT_EQ(item["income_account_id"], accountId("sales"));
  // The file says "vat" in lower case, so this also shows that tax rates are found by name
  // whatever the letter case.
  EXPECT_EQ(item["default_tax_rate_id"], taxRateId());
  auto rate = *parseJson(app->db()
                             .queryText("SELECT data FROM records WHERE model = 'tax_rates' AND "
                                        "json_extract(data, '$.name') = 'Reduced'")
                             .value);
  // Rates are stored in hundredths of a percent, so "7.5%" becomes 750. A third decimal, as in
  // 7.555, has no place there and is a problem in the file above.
  EXPECT_EQ(rate["rate_bps"], 750);
  // The row left its sales account blank, so the tax payable account is filled in.
  EXPECT_EQ(rate["sales_account_id"], accountId("tax_payable"));
  auto wallet = *parseJson(app->db()
                               .queryText("SELECT data FROM records WHERE model = 'accounts' AND "
                                          "json_extract(data, '$.code') = '1051'")
                               .value);
  // The parent was created by the same file, so the link must point to the id that 1050 received
  // during this import.
  EXPECT_EQ(wallet["parent_id"],
            app->db()
                .queryText("SELECT id FROM records WHERE model = 'accounts' AND "
                           "json_extract(data, '$.code') = '1050'")
                .value);
  std::set<std::string> actions;
  // The copy made by Json(...) lives as long as the loop, so the loop does not depend on the
  // temporary response.
  for (const auto& e : Json(get("/api/v1/user-activity", token).data()))
    actions.insert(e["action"]);
  for (const char* a : {"import.contacts", "import.items", "import.accounts", "import.tax-rates"}) {
    EXPECT_TRUE(actions.count(a)) << a;
  }
  // The engine pulls imported records like any others.
  auto pulled = get("/api/sync/pull?model=contacts", token);
  EXPECT_EQ(pulled.json["count"], live("contacts"));
}

// Covers the one kind that depends on a date and on its rows agreeing with each other, and that
// may be imported only once.
TEST_F(Import, OpeningBalancesArePostedOnceAsOneBalancedEntry) {
  token = setupCompany();
  // Debits of 1,500,000 against credits of 1,000,000 leave the 500,000 named in the message below.
  std::string unbalanced = "account_code,debit,credit\n1000,1500000,\n3000,,1000000\n";
  // 1,500,000 and 250,000 in debit equal 1,750,000 in credit. The row for 9999 names no known
  // account and must stay out of that sum.
  std::string good =
      "account_code,debit,credit\n1000,1500000,\n1010,\"250,000\",\n3000,,1750000\n9999,5,\n";
  EXPECT_EQ(send("opening-balances", good, "check").status, 422);  // no date
  // The date has the right form, but February has no 30th day.
  EXPECT_EQ(send("opening-balances", good, "check", false, "2025-02-30").status, 422);
  // Skipping problems is switched on here and still does not help: an imbalance belongs to the
  // whole file, is reported as row 0, and blocks the import.
  auto off = send("opening-balances", unbalanced, "import", true, "2024-12-31").data();
  EXPECT_FALSE(off["applied"].get<bool>());
  ASSERT_EQ(off["errors"].size(), 1u);
  EXPECT_EQ(off["errors"][0]["row"], 0);
  EXPECT_NE(off["errors"][0]["message"].get<std::string>().find("differ by UGX 500,000"),
            std::string::npos);

  auto checked = send("opening-balances", good, "check", false, "2024-12-31").data();
  EXPECT_EQ(checked["valid"], 3);
  EXPECT_EQ(problems(checked), (std::vector<std::pair<int64_t, std::string>>{{5, "account_code"}}));
  auto posted = send("opening-balances", good, "import", true, "2024-12-31");
  ASSERT_EQ(posted.status, 200) << posted.body;
  ASSERT_TRUE(posted.data()["applied"].get<bool>());
  // The three usable rows become three lines of a single entry, not an entry each.
  EXPECT_EQ(live("journal_entries"), 1);
  EXPECT_EQ(live("journal_lines"), 3);
  auto tb = get("/api/v1/reports/trial-balance?as_of=2024-12-31", token).data();
  EXPECT_TRUE(tb["balanced"].get<bool>());
  EXPECT_EQ(tb["total_debit"], 1750000);

  // The date differs from the first import, so the refusal cannot rest on a matching date.
  auto twice = send("opening-balances", good, "import", true, "2025-01-01").data();
  EXPECT_FALSE(twice["applied"].get<bool>());
  EXPECT_NE(twice["errors"][0]["message"].get<std::string>().find("already imported"),
            std::string::npos);
  EXPECT_EQ(live("journal_entries"), 1);
}

// Covers the edges of the endpoint: the template files, the size and row limits, header problems,
// unreadable text and the preview.
TEST_F(Import, TemplatesLimitsAndThePreview) {
  token = setupCompany();
  auto tmpl = get("/api/v1/import/items/template", token);
  ASSERT_EQ(tmpl.status, 200);
  // The template starts with a byte-order mark, which tells spreadsheet programs that the text is
  // UTF-8.
  EXPECT_EQ(tmpl.body,
            "\xEF\xBB\xBF"
            "sku,name,type,unit_price,unit_cost,income_account,expense_account,"
            "default_tax_rate,is_active\r\n");
  EXPECT_NE(tmpl.header("Content-Disposition").find("items-template.csv"), std::string::npos);
  EXPECT_EQ(get("/api/v1/import/widgets/template", token).status, 404);
  // A template comes back through its own import: a header and nothing else.
  auto empty =
      send("contacts", get("/api/v1/import/contacts/template", token).body, "check").data();
  EXPECT_EQ(empty["errors"][0]["message"], "The file has no rows below its header.");

  // The loop stops just past 2 MiB (2,097,152 bytes), enough to be refused by size before any row
  // is judged.
  std::string big = "kind,name\n";
  while (big.size() <= (2u << 20)) big += "customer,A name that takes some room to write down\n";
  EXPECT_EQ(send("contacts", big, "check").status, 413);
  std::string many = "kind,name\n";
  // One row more than the 5,000 allowed. The file is small enough to be read, so the answer still
  // gives the total but counts no row as valid.
  for (int i = 0; i < 5001; ++i) many += "customer,C" + std::to_string(i) + "\n";
  auto tooMany = send("contacts", many, "check").data();
  EXPECT_EQ(tooMany["total"], 5001);
  EXPECT_EQ(tooMany["valid"], 0);
  EXPECT_EQ(tooMany["errors"][0]["row"], 0);

  // Both missing columns are reported in one answer, and the unknown "title" is only a warning.
  auto missing = send("accounts", "code,title\n1,x\n", "check").data();
  EXPECT_EQ(problems(missing),
            (std::vector<std::pair<int64_t, std::string>>{{0, "name"}, {0, "type"}}));
  EXPECT_EQ(missing["warnings"][0], "The column \"title\" is not used and was left out.");
  // The reader places this error in record 2, but the import reports it as row 0 because none of
  // the file can be used.
  EXPECT_EQ(send("contacts", "kind,name\n\"open,x\n", "check").data()["errors"][0]["row"], 0);
  EXPECT_EQ(
      send("contacts", "kind,name\ncustomer,caf\xe9\n", "check").data()["errors"][0]["message"],
      "The file is not UTF-8 text. In Excel, save it as \"CSV UTF-8\".");
  EXPECT_EQ(post("/api/v1/import/contacts", Json::object(), token).status, 400);

  std::string rows = "kind,name\n";
  // The quoted comma shows that the preview holds parsed cells and not raw lines split again.
  for (int i = 0; i < 15; ++i) rows += "customer,\"Shop, " + std::to_string(i) + "\"\n";
  auto preview = send("contacts", rows, "check").data()["preview"];
  ASSERT_EQ(preview.size(), 11u);  // the header and the first ten rows, as read
  EXPECT_EQ(preview[0], Json::array({"kind", "name"}));
  EXPECT_EQ(preview[1], Json::array({"customer", "Shop, 0"}));
}

}  // namespace
}  // namespace corb::server::testing
