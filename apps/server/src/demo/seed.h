// The demo company: a year of realistic books for trying the product and for measurements.
#pragma once

#include <string>

#include "corb/error.h"
#include "corb/sqlite.h"

namespace corb::server {

// Seeds once into empty books, before the server serves. Answers the lines to print (who to
// sign in as). The owner's password is `password`, or a random one when empty. The demo bank
// statement file goes under dataDir.
Result<std::string> seedDemo(sql::Db& db, const std::string& dataDir, const std::string& password);

}  // namespace corb::server
