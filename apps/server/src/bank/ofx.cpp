// OFX and QFX statements through libofx. The library reads only files and keeps its message
// switches in globals, so each file is copied to a private temporary file and the parses take
// turns behind one lock.
#include <libofx/libofx.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "bank/statement.h"
#include "books/money.h"

namespace corb::server::bank {
namespace {

// The mutex is made on first use, which the language guards against two threads arriving together.
std::mutex& ofxLock() {
  static std::mutex mu;
  return mu;
}

// libofx prints to the console by default; the server keeps its output to its own log.
void quietLibrary() {
  // The switches belong to the whole process, so this runs only while parseOfx holds the lock.
  ofx_PARSER_msg = false;
  ofx_DEBUG_msg = false;
  ofx_DEBUG1_msg = false;
  ofx_DEBUG2_msg = false;
  ofx_DEBUG3_msg = false;
  ofx_DEBUG4_msg = false;
  ofx_DEBUG5_msg = false;
  ofx_STATUS_msg = false;
  ofx_INFO_msg = false;
  ofx_WARNING_msg = false;
  ofx_ERROR_msg = false;
}

// What the callbacks share during one parse, handed to them as an untyped pointer. The statement
// behind out is borrowed and must outlive the parse.
struct Collected {
  ParsedStatement* out = nullptr;
  int digits = 0;
  bool sawAccount = false;
  bool sawStatement = false;
  size_t index = 0;
};

// Turns control characters into spaces, trims both ends, then cuts to max bytes. Cutting last
// keeps leading blanks from using up the limit. The pointer must not be null, so callers test the
// matching valid flag first.
std::string clean(const char* s, size_t max) {
  std::string t(s);
  for (char& ch : t)
    if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
  size_t b = t.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  t = t.substr(b, t.find_last_not_of(' ') - b + 1);
  return t.substr(0, max);
}

int onAccount(const OfxAccountData data, void* p) {
  auto* c = static_cast<Collected*>(p);
  c->sawAccount = true;
  if (data.currency_valid) c->out->currency = clean(data.currency, 3);
  return 0;
}

int onStatement(const OfxStatementData data, void* p) {
  auto* c = static_cast<Collected*>(p);
  c->sawStatement = true;
  // The account's currency wins; the statement's only fills a gap.
  if (data.currency_valid && c->out->currency.empty()) c->out->currency = clean(data.currency, 3);
  return 0;
}

int onTransaction(const OfxTransactionData data, void* p) {
  auto* c = static_cast<Collected*>(p);
  // Counted before any check, so the number in an error is the transaction's place among all those
  // reported, skipped ones included.
  ++c->index;
  std::string where = "Transaction " + std::to_string(c->index) + ": ";
  // Tested before the date, so a transaction with neither is counted as ignored and raises no
  // error.
  if (!data.amount_valid) {
    ++c->out->ignored;
    return 0;
  }
  StatementLine line;
  if (!data.date_posted_valid) {
    c->out->errors.push_back(where + "it has no date.");
    return 0;
  }
  // libofx turns the file's date into a time with mktime, so the local calendar gives it back.
  std::time_t t = data.date_posted;
  std::tm tm{};
  localtime_r(&t, &tm);
  char date[40];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  line.date = date;
  // Moves the amount into the currency's smallest unit: 12.34 with two digits becomes about 1234,
  // and the rounding below removes the floating-point dust.
  double scaled = data.amount * std::pow(10.0, c->digits);
  // Must come before llround, whose result is unspecified for infinities, NaN and values that do
  // not fit.
  if (!std::isfinite(scaled) || std::fabs(scaled) > static_cast<double>(money::kMaxAmount)) {
    c->out->errors.push_back(where + "the amount is too large.");
    return 0;
  }
  line.amount = static_cast<int64_t>(std::llround(scaled));
  // The tolerance grows with the amount because the error of a double does. 12.345 with two digits
  // scales to 1234.5, which is 0.5 off a whole unit against about 0.0012 allowed, so it is
  // refused.
  if (std::fabs(scaled - std::round(scaled)) > 1e-6 * std::max(1.0, std::fabs(scaled))) {
    c->out->errors.push_back(where + "the amount has more decimals than the currency.");
    return 0;
  }
  if (line.amount == 0) {
    ++c->out->ignored;
    return 0;
  }
  std::string name = data.name_valid ? clean(data.name, 250) : "";
  std::string memo = data.memo_valid ? clean(data.memo, 250) : "";
  // Banks may repeat the name as the memo; equal texts are shown once.
  line.description =
      name.empty() ? memo : (memo.empty() || memo == name ? name : name + " · " + memo);
  if (data.reference_number_valid) line.reference = clean(data.reference_number, 200);
  // The check number only stands in when no reference is left after cleaning.
  if (line.reference.empty() && data.check_number_valid)
    line.reference = clean(data.check_number, 200);
  if (data.fi_id_valid) line.bankTxnId = clean(data.fi_id, 255);
  c->out->lines.push_back(std::move(line));
  return 0;
}

}  // namespace

bool looksLikeOfx(std::string_view bytes) {
  // Only the first 4096 bytes are searched, in any letter case. The bare tag is accepted too, for
  // files without a header line.
  std::string head(bytes.substr(0, 4096));
  for (char& ch : head) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return head.find("OFXHEADER") != std::string::npos || head.find("<OFX>") != std::string::npos;
}

ParsedStatement parseOfx(std::string_view bytes, int digits, const std::string& tmpDir) {
  ParsedStatement out;
  if (!looksLikeOfx(bytes)) {
    out.errors.push_back("This is not an OFX or QFX file: it has no OFX header.");
    return out;
  }
  std::string path = tmpDir + "/statement-XXXXXX";
  // mkstemp replaces the X's in place, so path holds the real name afterwards and is what gets
  // parsed and removed.
  int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("cannot make a temporary file in " + tmpDir);
  size_t written = 0;
  while (written < bytes.size()) {
    // A write may take fewer bytes than asked, so the loop carries on from where it stopped. A
    // failure ends it and shows up in the size comparison below.
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::close(fd);
  if (written != bytes.size()) {
    std::remove(path.c_str());
    throw std::runtime_error("cannot write a temporary file in " + tmpDir);
  }
  Collected collected{&out, digits};
  int rc = 0;
  {
    // Held from setting the switches until the context is freed; the file is written before it, so
    // slow disks do not hold up other parses.
    std::lock_guard<std::mutex> lock(ofxLock());
    quietLibrary();
    LibofxContextPtr ctx = libofx_get_new_context();
    ofx_set_account_cb(ctx, onAccount, &collected);
    ofx_set_statement_cb(ctx, onStatement, &collected);
    ofx_set_transaction_cb(ctx, onTransaction, &collected);
    rc = libofx_proc_file(ctx, path.c_str(), AUTODETECT);
    libofx_free_context(ctx);
  }
  std::remove(path.c_str());
  // The return code alone does not reject a file: once an account or statement was seen, the lines
  // gathered are kept. It only picks the wording here.
  if (!collected.sawAccount && !collected.sawStatement) {
    out.lines.clear();
    out.errors.insert(out.errors.begin(),
                      rc != 0 ? "The OFX file could not be read: it is damaged or incomplete."
                              : "The OFX file holds no bank statement.");
  } else if (out.errors.empty() && out.lines.empty()) {
    out.errors.push_back("The statement in the file has no transactions.");
  }
  return out;
}

}  // namespace corb::server::bank
