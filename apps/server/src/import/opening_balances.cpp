// Opening balances from a file: checked per row, balanced, posted once as one journal entry.
#include "books/chart.h"
#include "books/errors.h"
#include "books/money.h"
#include "corb/ids.h"
#include "db/check.h"
#include "db/store.h"
#include "import/plan.h"
#include "values.h"

namespace corb::server::importer {
namespace {

// The opening-balance entry already in the books, if any.
std::optional<Json> existingOpening(sql::Conn& c) {
  std::optional<Json> found;
  // Deleted entries do not count, so once the earlier entry is deleted the balances can be
  // imported again. With several matches the oldest is taken; with none, found stays empty.
  check(
      c.query("SELECT data FROM records WHERE model = 'journal_entries' AND deleted = 0 AND "
              "json_extract(data, '$.source_type') = 'opening_balance' ORDER BY created_at LIMIT 1",
              {}, [&](const sql::Row& r) { found = parseJson(r.view(0)); }));
  return found;
}

}  // namespace

// Turns rows into signed postings while adding up both sides, then checks the file as a whole:
// open period, no earlier import, equal totals. The whole-file checks run even when rows have
// failed, so one pass reports as much as it can.
void planOpening(sql::Conn& c, const Books& books, const Sheet& sh, const std::vector<Line>& lines,
                 const std::string& date, Plan& plan) {
  int64_t debits = 0, credits = 0;
  for (const auto& l : lines) {
    RowCheck rc{l.row, plan.problems};
    std::string code = sh(l, "account_code");
    std::string accountId;
    if (code.empty()) {
      rc.add("account_code", "Enter the code of an account.");
    } else if (auto it = books.accountsByCode.find(code); it == books.accountsByCode.end()) {
      rc.add("account_code", "No account has the code " + code + ".");
    } else {
      accountId = it->second.id;
    }
    std::string why;
    auto debit = parseAmount(sh(l, "debit"), books.currency, why);
    if (!debit) rc.add("debit", why);
    auto credit = parseAmount(sh(l, "credit"), books.currency, why);
    if (!credit) rc.add("credit", why);
    if (debit && credit) {
      if (*debit == 0 && *credit == 0) {
        // Blame a column the file really has: a header without debit gets the message under
        // credit.
        rc.add(sh.has("debit") ? "debit" : "credit", "Enter a debit or a credit.");
      } else if (*debit != 0 && *credit != 0) {
        rc.add("credit", "Enter either a debit or a credit, not both.");
      }
    }
    // A bad row adds nothing to the totals, so it can also cause the message about the difference
    // below.
    if (rc.bad) continue;
    debits += *debit;
    credits += *credit;
    // One side is zero here, so a single signed number keeps both: a debit of 500 becomes 500, a
    // credit of 500 becomes -500.
    plan.postings.push_back({accountId, *debit - *credit});
    ++plan.valid;
  }
  try {
    books::checkPeriodOpen(c, date);
  } catch (const books::DomainError& e) {
    // Row 0 stands for the file as a whole, since the header is already row 1.
    plan.problems.push_back({0, "date", e.message});
  }
  if (auto prior = existingOpening(c)) {
    plan.problems.push_back({0, "",
                             "Opening balances were already imported (journal entry dated " +
                                 text(*prior, "entry_date") +
                                 "). They are posted only once; change that entry instead."});
  }
  if (debits != credits) {
    // Taken as larger minus smaller so that the message shows a positive amount: 10000 against
    // 9000 gives 1000 either way round.
    int64_t diff = debits > credits ? debits - credits : credits - debits;
    plan.problems.push_back({0, "",
                             "Debits (" + money::format(debits, books.currency) +
                                 ") and credits (" + money::format(credits, books.currency) +
                                 ") differ by " + money::format(diff, books.currency) +
                                 ". Opening balances must balance."});
  }
}

// Expects a plan that planOpening found no fault with: balance, period and earlier entries are not
// checked again here. The source_type written below is what existingOpening searches for, so
// changing it in one place would let the balances be posted twice.
void writeOpening(sql::Conn& c, const Books& books, const std::string& date, const Plan& plan) {
  std::string entryId = ids::New();
  // Not locked: balances entered wrongly are corrected in the journal like any entry keyed by
  // hand (the period lock still applies).
  Json entry = {{"id", entryId},
                {"reference", "Opening balances"},
                {"entry_date", date},
                {"memo", "Opening balances imported from a file"},
                {"source_type", "opening_balance"},
                {"source_id", ""},
                {"reverses_id", ""},
                {"currency", books.currency}};
  store::put(c, "journal_entries", entry);
  int position = 0;
  for (const auto& [accountId, amount] : plan.postings) {
    Json line = {{"id", ids::New()},
                 {"journal_entry_id", entryId},
                 {"account_id", accountId},
                 {"contact_id", ""},
                 {"debit", money::make(amount > 0 ? amount : 0, books.currency)},
                 {"credit", money::make(amount < 0 ? -amount : 0, books.currency)},
                 {"memo", ""},
                 {"position", position++}};
    store::put(c, "journal_lines", line);
  }
}

}  // namespace corb::server::importer
