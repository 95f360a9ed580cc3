// The demo company's bank statement: an OFX file for trying reconciliation on the demo books.
#pragma once

#include <cstdint>
#include <string>

#include "corb/error.h"
#include "corb/sqlite.h"

namespace corb::server {

struct DemoStatement {
  std::string path;
  std::string statementDate;
  int64_t closingBalance = 0;  // minor units
};

// Writes into `dir` the statement the bank would send for the account up to three days ago:
// every movement of the account in the books, plus a bank fee and a customer's deposit that the
// books do not have yet. Matching, making those two movements from their lines and finishing
// at the file's closing balance reconciles the account to zero.
Result<DemoStatement> writeDemoStatement(sql::Conn& c, const std::string& bankAccountId,
                                         const std::string& currency, const std::string& dir);

}  // namespace corb::server
