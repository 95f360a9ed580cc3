// Journal entries written by the server: balanced, locked against client edits, and reversed
// (never changed) when the document behind them is voided.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "corb/json.h"
#include "corb/sqlite.h"

namespace corb::server::books {

struct EntryHeader {
  std::string reference;
  std::string date;
  std::string memo;
  std::string sourceType;
  std::string sourceId;
  std::string reversesId;
  std::string currency;
};

// A signed amount on an account: positive is a debit, negative a credit.
struct Posting {
  std::string accountId;
  std::string contactId;
  int64_t amount = 0;
  std::string memo;
};

// Writes the entry and its lines (postings on the same account and contact are added together;
// zero totals are dropped). Refuses an unbalanced set. Returns the entry's id.
std::string writeEntry(sql::Conn& c, const EntryHeader& header,
                       const std::vector<Posting>& postings);

// Writes the mirror image of an entry dated `date`, pointing back to it. Returns its id.
std::string reverseEntry(sql::Conn& c, const std::string& entryId, const std::string& date,
                         const std::string& memo);

// A hand-keyed entry whose lines leave debits and credits apart, with the sentence a user is shown.
struct Imbalance {
  std::string entryId;
  std::string message;
};

// The hand-keyed entries among `entryIds` whose live lines do not balance in every currency.
// Entries written by the server (always balanced) and entries no longer live are left out: an
// unbalanced entry would make every report built on the journal wrong.
std::vector<Imbalance> unbalancedEntries(sql::Conn& c, const std::set<std::string>& entryIds);

}  // namespace corb::server::books
