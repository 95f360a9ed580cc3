/*
 * Turns signed postings into stored journal entries, writes their reversals, and finds hand-keyed
 * entries whose sides differ. Entries written here are locked and proven to sum to zero before
 * anything is stored, and a reversal passes through the same writer with its signs flipped. The
 * balance check therefore looks only at unlocked entries, reading their stored lines and totalling
 * each currency on its own.
 */
#include "books/ledger.h"

#include <map>
#include <stdexcept>

#include "books/money.h"
#include "corb/ids.h"
#include "db/store.h"

namespace corb::server::books {

std::string writeEntry(sql::Conn& c, const EntryHeader& h, const std::vector<Posting>& postings) {
  // Group by account and contact in first-seen order so entries read naturally.
  std::vector<std::pair<std::string, std::string>> order;
  // The map orders its keys by id, so the separate order vector is what preserves first-seen
  // order.
  std::map<std::pair<std::string, std::string>, std::pair<int64_t, std::string>> sums;
  int64_t balance = 0;
  for (const auto& p : postings) {
    auto key = std::make_pair(p.accountId, p.contactId);
    auto it = sums.find(key);
    if (it == sums.end()) {
      order.push_back(key);
      // A merged line keeps the memo of its first posting; later memos on the same account and
      // contact are dropped. Postings of 300 and 200 to one account become a single debit of 500.
      sums[key] = {p.amount, p.memo};
    } else {
      it->second.first += p.amount;
    }
    balance += p.amount;
  }
  // Thrown before the first put, so an unbalanced set stores neither an entry nor lines.
  if (balance != 0) throw std::runtime_error("unbalanced journal entry for " + h.reference);

  std::string entryId = ids::New();
  Json entry = {{"id", entryId},
                {"reference", h.reference},
                {"entry_date", h.date},
                {"memo", h.memo},
                {"source_type", h.sourceType},
                {"source_id", h.sourceId},
                {"reverses_id", h.reversesId},
                {"currency", h.currency}};
  store::put(c, "journal_entries", entry, /*locked=*/true);
  int position = 0;
  for (const auto& key : order) {
    const auto& [amount, memo] = sums[key];
    // Skipped groups use up no position, so the stored lines are numbered from 0 without gaps.
    if (amount == 0) continue;
    Json line = {{"id", ids::New()},
                 {"journal_entry_id", entryId},
                 {"account_id", key.first},
                 {"contact_id", key.second},
                 {"debit", money::make(amount > 0 ? amount : 0, h.currency)},
                 {"credit", money::make(amount < 0 ? -amount : 0, h.currency)},
                 {"memo", memo},
                 {"position", position++}};
    store::put(c, "journal_lines", line, /*locked=*/true);
  }
  return entryId;
}

std::string reverseEntry(sql::Conn& c, const std::string& entryId, const std::string& date,
                         const std::string& memo) {
  // The original is only read; the link between the two is the reverses_id on the new entry.
  auto entry = store::live(c, "journal_entries", entryId);
  if (!entry) throw std::runtime_error("journal entry to reverse is missing: " + entryId);
  EntryHeader h;
  h.reference = entry->value("reference", std::string());
  h.date = date;
  h.memo = memo;
  h.sourceType = entry->value("source_type", std::string());
  h.sourceId = entry->value("source_id", std::string());
  h.reversesId = entryId;
  h.currency = entry->value("currency", std::string());
  std::vector<Posting> postings;
  for (const auto& line : store::children(c, "journal_lines", entryId)) {
    auto d = money::read(line.value("debit", Json()));
    auto cr = money::read(line.value("credit", Json()));
    // Back to one signed figure, with an unreadable or absent side counting as zero. A credit of
    // 500 reads as -500 and is posted as +500, a debit.
    int64_t signedAmount = (d ? d->amount : 0) - (cr ? cr->amount : 0);
    postings.push_back({line.value("account_id", std::string()),
                        line.value("contact_id", std::string()), -signedAmount,
                        line.value("memo", std::string())});
  }
  return writeEntry(c, h, postings);
}

namespace {

// A missing or non-text member reads as empty, so the name below falls back to the general
// wording.
std::string textOf(const Json& d, const char* key) {
  const Json* m = member(d, key);
  return (m && m->is_string()) ? m->get<std::string>() : std::string();
}

}  // namespace

std::vector<Imbalance> unbalancedEntries(sql::Conn& c, const std::set<std::string>& entryIds) {
  std::vector<Imbalance> out;
  for (const auto& id : entryIds) {
    auto entry = store::find(c, "journal_entries", id);
    // find also returns deleted records, so they are filtered out here together with locked
    // entries.
    if (!entry || entry->deleted || entry->locked) continue;
    std::string reference = textOf(entry->data, "reference");
    std::string name =
        reference.empty() ? "This journal entry" : "Journal entry \"" + reference + "\"";
    // Totals per currency, in the order the currencies first appear.
    std::vector<std::string> currencies;
    std::map<std::string, std::pair<int64_t, int64_t>> totals;
    bool tooLarge = false;
    auto add = [&](const Json& value, bool debit) {
      auto m = money::read(value);
      if (!m) return;
      // Asked before totals is indexed, because indexing inserts the currency and it would never
      // be listed.
      if (!totals.count(m->currency)) currencies.push_back(m->currency);
      int64_t& total = debit ? totals[m->currency].first : totals[m->currency].second;
      auto sum = money::plus(total, m->amount);
      if (!sum) tooLarge = true;
      // On overflow the last good total stays, and the flag makes the entry reported without
      // figures.
      total = sum.value_or(total);
    };
    for (const auto& line : store::children(c, "journal_lines", id)) {
      add(line.value("debit", Json()), true);
      add(line.value("credit", Json()), false);
    }
    if (tooLarge) {
      out.push_back({id, name + " does not balance: its totals are too large"});
      continue;
    }
    for (const auto& currency : currencies) {
      const auto& [debits, credits] = totals[currency];
      if (debits == credits) continue;
      out.push_back({id, name + " does not balance: debits of " + money::format(debits, currency) +
                             " and credits of " + money::format(credits, currency) +
                             " must be equal"});
      // One message per entry is enough, so only the first currency that differs is named.
      break;
    }
  }
  return out;
}

}  // namespace corb::server::books
