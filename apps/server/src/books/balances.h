// Reads of the journal that count in reports, from the typed index and its per-day and
// per-month totals (db/journal_index.h) rather than from every stored line.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "corb/sqlite.h"

namespace corb::server::books {

// Net debit (debit - credit) per account id of the lines in `currency` dated on or before `day`
// (`through`) or strictly before it (`before`). `accountId` limits the answer to one account.
// Accounts with lines appear even when their net is zero.
std::map<std::string, int64_t> netThrough(sql::Conn& c, const std::string& currency,
                                          const std::string& day,
                                          const std::string& accountId = "");
std::map<std::string, int64_t> netBefore(sql::Conn& c, const std::string& currency,
                                         const std::string& day, const std::string& accountId = "");
// Net debit per account of the lines dated from `from` to `to`, both included.
std::map<std::string, int64_t> netBetween(sql::Conn& c, const std::string& currency,
                                          const std::string& from, const std::string& to);

struct LedgerLine {
  std::string entryId, date, reference, memo, contactId;
  int64_t debit = 0, credit = 0;
};

// The lines of one account in `currency` dated from `from` to `to`, in journal order: by entry
// date, then the order the entries were written, then their place in the entry.
std::vector<LedgerLine> accountLines(sql::Conn& c, const std::string& accountId,
                                     const std::string& currency, const std::string& from,
                                     const std::string& to);

}  // namespace corb::server::books
