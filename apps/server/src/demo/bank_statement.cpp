/*
 * Turns the account's movements in the books into OFX text and writes it to a file. Movements, one
 * deposit and one fee are gathered as Printed rows, and a single pass over those rows makes both
 * the transaction lines and the running balance, so the file's closing balance and the returned
 * one agree. A directory or file that cannot be written comes back as a failed Result.
 */
#include "demo/bank_statement.h"

#include <filesystem>
#include <fstream>

#include "bank/reconcile.h"
#include "books/dates.h"
#include "books/money.h"
#include "db/store.h"

namespace corb::server {
namespace {

struct Printed {
  std::string date;
  int64_t amount;
  std::string name;
};

// Cuts by position, so the input must be a full YYYY-MM-DD date: 2025-01-05 becomes 20250105.
std::string ofxDate(const std::string& iso) {
  return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2);
}

// An amount as the bank prints it: major units with the currency's decimals.
std::string ofxAmount(int64_t amount, int digits) {
  std::string sign = amount < 0 ? "-" : "";
  uint64_t v = static_cast<uint64_t>(amount < 0 ? -amount : amount);
  if (digits == 0) return sign + std::to_string(v);
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  // The remainder loses its leading zeros as a number, so they are put back: 1205 with two digits
  // splits into 12 and "5", padded to "05", giving 12.05.
  std::string frac = std::to_string(v % scale);
  frac.insert(0, static_cast<size_t>(digits) - frac.size(), '0');
  return sign + std::to_string(v / scale) + "." + frac;
}

// SGML text must not carry markup characters.
std::string plain(std::string s) {
  for (char& ch : s)
    if (ch == '<' || ch == '>' || ch == '&') ch = ' ';
  // OFX limits NAME to 32 characters; the cut counts bytes.
  return s.substr(0, 32);
}

}  // namespace

Result<DemoStatement> writeDemoStatement(sql::Conn& c, const std::string& bankAccountId,
                                         const std::string& currency, const std::string& dir) {
  DemoStatement out;
  out.statementDate = dates::addDays(dates::today(), -3);
  std::vector<Printed> printed;
  for (const auto& m : bank::movements(c, bankAccountId, false)) {
    // ISO dates sort as text, so a plain string comparison is enough.
    if (m.date > out.statementDate) continue;
    std::string name = m.contact.empty() ? m.memo : m.contact + " " + m.reference;
    printed.push_back({m.date, m.amount, name});
  }
  // A deposit from a customer for an invoice still open in the books.
  for (const auto& inv : store::all(c, "invoices")) {
    // The invoice must be at least five days older than the statement; the deposit is dated two
    // days before it, so the money arrives three or more days after the invoice.
    auto outstanding = money::read(inv.value("outstanding", Json()));
    if (inv.value("status", std::string()) != "posted" || !outstanding ||
        outstanding->amount <= 0 ||
        inv.value("txn_date", std::string()) > dates::addDays(out.statementDate, -5)) {
      continue;
    }
    std::string customer;
    if (auto contact = store::live(c, "contacts", inv.value("contact_id", std::string())))
      customer = contact->value("name", std::string());
    printed.push_back({dates::addDays(out.statementDate, -2), outstanding->amount,
                       customer + " " + inv.value("number", std::string())});
    break;
  }
  printed.push_back({dates::addDays(out.statementDate, -1), -25000, "Monthly account fee"});

  int digits = money::minorDigits(currency);
  std::string body;
  int64_t balance = 0;
  for (size_t i = 0; i < printed.size(); ++i) {
    const auto& p = printed[i];
    // The sum starts from zero, so the closing balance is the total of the printed rows, with no
    // opening balance added.
    balance += p.amount;
    body += "<STMTTRN><TRNTYPE>" + std::string(p.amount < 0 ? "DEBIT" : "CREDIT") + "<DTPOSTED>" +
            ofxDate(p.date) + "<TRNAMT>" + ofxAmount(p.amount, digits) + "<FITID>KT" +
            std::to_string(100000 + i) + "<NAME>" + plain(p.name) + "</STMTTRN>\n";
  }
  out.closingBalance = balance;
  std::string first = printed.empty() ? out.statementDate : printed.front().date;
  std::string text =
      "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\nSECURITY:NONE\nENCODING:USASCII\n"
      "CHARSET:1252\nCOMPRESSION:NONE\nOLDFILEUID:NONE\nNEWFILEUID:NONE\n\n<OFX>\n"
      "<SIGNONMSGSRSV1><SONRS><STATUS><CODE>0<SEVERITY>INFO</STATUS><DTSERVER>" +
      ofxDate(out.statementDate) +
      "<LANGUAGE>ENG</SONRS></SIGNONMSGSRSV1>\n<BANKMSGSRSV1><STMTTRNRS><TRNUID>1<STATUS>"
      "<CODE>0<SEVERITY>INFO</STATUS><STMTRS><CURDEF>" +
      currency +
      "<BANKACCTFROM><BANKID>KAMPALA01<ACCTID>0012345678<ACCTTYPE>CHECKING</BANKACCTFROM>\n"
      "<BANKTRANLIST><DTSTART>" +
      ofxDate(first) + "<DTEND>" + ofxDate(out.statementDate) + "\n" + body +
      "</BANKTRANLIST><LEDGERBAL><BALAMT>" + ofxAmount(balance, digits) + "<DTASOF>" +
      ofxDate(out.statementDate) + "</LEDGERBAL></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>\n";

  // With an error_code the call reports failure instead of throwing, and a directory that already
  // exists is no error.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("cannot make " + dir + ": " + ec.message());
  out.path = dir + "/kampala-traders-bank-statement.ofx";
  std::ofstream f(out.path, std::ios::binary | std::ios::trunc);
  f << text;
  // Closing flushes the buffer, so the check after it catches a failed open, write or flush alike.
  f.close();
  if (!f) return fail("cannot write " + out.path);
  return out;
}

}  // namespace corb::server
