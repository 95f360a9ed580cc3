// Report files say what they are: dates inside and in the file name, whole cells in PDFs (read
// back with pdftotext), page numbers and a title; agings that agree with the trial balance.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "corb/ids.h"
#include "demo/seed.h"
#include "testing/server_fixture.h"

namespace corb::server::testing {
namespace {

// Output of a command run over the bytes written to a temporary file ("{}" stands for it).
std::string runOver(const std::string& bytes, const std::string& command) {
  auto path = std::filesystem::temp_directory_path() / ("corb-export-" + ids::New());
  {
    // The inner block closes the stream, so the bytes are on disk before the command reads them.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string cmd = std::regex_replace(command, std::regex("\\{\\}"), path.string());
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The exit status is 0 only when the command succeeded, so a missing tool fails here and is
    // not mistaken for an empty report.
    EXPECT_EQ(::pclose(p), 0) << cmd;
  } else {
    ADD_FAILURE() << "cannot run " << cmd;
  }
  std::filesystem::remove(path);
  return out;
}

// Runs of white space as one space, so a cell's text that wrapped onto lines reads as one.
std::string squeeze(const std::string& s) {
  // Line breaks and the form feeds between PDF pages count as white space too.
  return std::regex_replace(s, std::regex("\\s+"), " ");
}

std::string pdfText(const std::string& pdf) {
  // With -raw the text comes in the order it was drawn. The PDF code draws all lines of a wrapped
  // cell one after another, so they stay together here instead of mixing with the neighbouring
  // columns.
  return squeeze(runOver(pdf, "pdftotext -raw -enc UTF-8 {} -"));
}

std::string xlsxText(const std::string& xlsx) {
  // Text cells live in the shared strings and numbers in the sheet itself, so both parts are
  // printed, one after the other.
  return runOver(xlsx, "unzip -p {} xl/worksheets/sheet1.xml xl/sharedStrings.xml");
}

class Exports : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    token = setupCompany();
  }
  std::string token;
};

// Asks for each report in both formats, with the dates given and left out, and looks for the same
// dates in the download's file name and in its content.
TEST_F(Exports, EveryReportNamesItsDatesInsideAndInTheFileName) {
  std::string bank = accountId("bank");
  // The dates a request that leaves them out is computed for, as the JSON answer tells them.
  auto pnl = get("/api/v1/reports/profit-and-loss", token).data();
  std::string from = pnl["from"], to = pnl["to"];
  // A YYYY-MM-DD date has 10 characters. An empty one must stop the test, since the expected text
  // would shrink to "As at " and match whatever date the report shows.
  ASSERT_EQ(from.size(), 10u);
  ASSERT_EQ(to.size(), 10u);
  struct Case {
    std::string query;  // without format
    std::string fileDates;
    std::string insideText;
  };
  // The cases without dates take their expected values from the profit and loss answer, so they
  // also require that the reports share the same default period and that "as at" reports default
  // to its last day.
  std::vector<Case> cases = {
      {"trial-balance?as_of=2025-03-31", "2025-03-31", "As at 2025-03-31"},
      {"trial-balance", to, "As at " + to},
      {"balance-sheet?as_of=2025-03-31", "2025-03-31", "As at 2025-03-31"},
      {"balance-sheet", to, "As at " + to},
      {"profit-and-loss?from=2025-01-01&to=2025-03-31", "2025-01-01-to-2025-03-31",
       "2025-01-01 to 2025-03-31"},
      {"profit-and-loss", from + "-to-" + to, from + " to " + to},
      {"general-ledger?account_id=" + bank + "&from=2025-02-01&to=2025-03-31",
       "2025-02-01-to-2025-03-31", "2025-02-01 to 2025-03-31"},
      {"general-ledger?account_id=" + bank, from + "-to-" + to, from + " to " + to},
      {"aging/receivables?as_of=2025-03-31", "2025-03-31", "As at 2025-03-31"},
      {"aging/receivables", to, "As at " + to},
      {"aging/payables", to, "As at " + to},
  };
  for (const auto& c : cases) {
    for (std::string format : {"pdf", "xlsx"}) {
      // A query that already has parameters gets "&", a bare report name gets "?".
      std::string sep = c.query.find('?') == std::string::npos ? "?" : "&";
      auto r = get("/api/v1/reports/" + c.query + sep + "format=" + format, token);
      ASSERT_EQ(r.status, 200) << c.query << ": " << r.body.substr(0, 200);
      // The file name is built from the path: "aging/receivables?as_of=2025-03-31" gives the base
      // "aging-receivables", and with format pdf the name "aging-receivables-2025-03-31.pdf".
      std::string base = c.query.substr(0, c.query.find('?'));
      for (char& ch : base)
        if (ch == '/') ch = '-';
      // The quotes are part of the search, so the whole file name has to match, not just a piece
      // of it.
      EXPECT_NE(r.header("Content-Disposition")
                    .find("\"" + base + "-" + c.fileDates + "." + format + "\""),
                std::string::npos)
          << c.query << " " << r.header("Content-Disposition");
      std::string inside = format == "pdf" ? pdfText(r.body) : xlsxText(r.body);
      EXPECT_NE(inside.find(c.insideText), std::string::npos) << c.query << " " << format;
    }
  }
}

// The demo books have long customer names, many documents, and payments not yet applied.
class DemoExports : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    auto seeded = seedDemo(app->db(), app->settings().dataDir, "demo password 1");
    // A fatal failure here keeps the test body from running on books that were not seeded.
    ASSERT_TRUE(seeded.ok()) << seeded.err.message();
    token = login("owner@demo.corbellane.test", "demo password 1");
  }
  std::string token;
};

// Compares each aging's total with its control account in the trial balance, then checks that
// every name, document number and due date of the JSON answer can be read back from the PDF.
TEST_F(DemoExports, AgingsAgreeWithTheControlAccountsAndPdfsHoldEveryValue) {
  auto tb = get("/api/v1/reports/trial-balance", token).data();
  // Debit less credit, so a credit balance is negative. An account without a row in the trial
  // balance counts as 0.
  auto balanceOf = [&](const std::string& subtype) -> int64_t {
    std::string id = accountId(subtype);
    for (const auto& row : tb["rows"]) {
      if (row["account_id"] == id)
        return row["debit"].get<int64_t>() - row["credit"].get<int64_t>();
    }
    return 0;
  };
  struct Case {
    std::string report;
    int64_t controlBalance;  // in the aging's sign: what is owed
  };
  // Payables normally stand in credit: debit 0 and credit 500 give -500, which is negated to the
  // 500 owed that the aging reports.
  for (const Case& c : {Case{"aging/receivables", balanceOf("accounts_receivable")},
                        Case{"aging/payables", -balanceOf("accounts_payable")}}) {
    auto aging = get("/api/v1/reports/" + c.report, token).data();
    EXPECT_EQ(aging["total"].get<int64_t>(), c.controlBalance) << c.report;
    auto pdf = get("/api/v1/reports/" + c.report + "?format=pdf", token);
    ASSERT_EQ(pdf.status, 200);
    std::string text = pdfText(pdf.body);
    // An ellipsis would mean that a cell was cut short instead of wrapped.
    EXPECT_EQ(text.find("…"), std::string::npos) << c.report;
    EXPECT_NE(text.find("Page 1 of "), std::string::npos) << c.report;
    for (const auto& row : aging["rows"]) {
      // The name is squeezed like the PDF text, so a name with double spaces or one wrapped at a
      // space still matches.
      EXPECT_NE(text.find(squeeze(row["name"].get<std::string>())), std::string::npos)
          << row["name"];
      for (const auto& d : row["documents"]) {
        EXPECT_NE(text.find(d["number"].get<std::string>()), std::string::npos) << d["number"];
        EXPECT_NE(text.find(d["due_date"].get<std::string>()), std::string::npos) << d["due_date"];
      }
    }
    // pdfinfo prints the document's metadata, where the title is stored apart from the text on the
    // pages.
    std::string info = runOver(pdf.body, "pdfinfo {}");
    EXPECT_NE(info.find(c.report == "aging/receivables" ? "Receivables aging" : "Payables aging"),
              std::string::npos)
        << info;
  }
  // The receivables aging shows the customers' unapplied payments as credits.
  bool credit = false;
  auto receivables = get("/api/v1/reports/aging/receivables", token);
  for (const auto& row : receivables.data()["rows"]) {
    for (const auto& d : row["documents"]) {
      credit = credit || (d["type"] == "payment" && d["outstanding"].get<int64_t>() < 0);
    }
  }
  // Fails when the demo books hold no such payment, so the case cannot drop out of the test
  // unnoticed.
  EXPECT_TRUE(credit);

  auto gl =
      get("/api/v1/reports/general-ledger?account_id=" + accountId("accounts_receivable"), token);
  ASSERT_EQ(gl.status, 200);
  auto glPdf = get(
      "/api/v1/reports/general-ledger?format=pdf&account_id=" + accountId("accounts_receivable"),
      token);
  std::string text = pdfText(glPdf.body);
  EXPECT_EQ(text.find("…"), std::string::npos);
  for (const auto& l : gl.data()["lines"]) {
    std::string desc = l["contact"].get<std::string>();
    std::string memo = l["memo"].get<std::string>();
    // Rebuilds the description as the PDF shows it: contact "Acme" and memo "March rent" give
    // "Acme March rent", and with one of them empty the other stands alone.
    if (!memo.empty()) desc = desc.empty() ? memo : desc + " " + memo;
    EXPECT_NE(text.find(squeeze(desc)), std::string::npos) << desc;
    EXPECT_NE(text.find(l["reference"].get<std::string>()), std::string::npos) << l["reference"];
  }
  std::smatch pages;
  ASSERT_TRUE(std::regex_search(text, pages, std::regex("Page 1 of (\\d+)")));
  // If the first footer says "Page 1 of 4", a "Page 4 of 4" must follow. The total is counted in a
  // first drawing run, so this shows that the second run broke into the same number of pages.
  EXPECT_NE(text.find("Page " + pages[1].str() + " of " + pages[1].str()), std::string::npos);
}

}  // namespace
}  // namespace corb::server::testing
