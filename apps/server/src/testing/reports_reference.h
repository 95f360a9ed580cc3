// The reports computed the plain way: every journal line up to the date is loaded, sorted and
// summed. Slow, but obviously right; the tests hold the answers from the kept totals against it.
#pragma once

#include <string>

#include "corb/json.h"
#include "corb/sqlite.h"

namespace corb::server::testing {

// Parameters already resolved: a currency code and dates as YYYY-MM-DD.
Json referenceTrialBalance(sql::Conn& c, const std::string& currency, const std::string& asOf);
Json referenceProfitAndLoss(sql::Conn& c, const std::string& currency, const std::string& from,
                            const std::string& to);
Json referenceBalanceSheet(sql::Conn& c, const std::string& currency, const std::string& asOf);
// The account must exist.
Json referenceGeneralLedger(sql::Conn& c, const std::string& currency, const std::string& from,
                            const std::string& to, const std::string& accountId);

}  // namespace corb::server::testing
