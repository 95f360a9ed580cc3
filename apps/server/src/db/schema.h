// The database schema as numbered steps; each step runs once, in order, in its own transaction.
#pragma once

#include <string>
#include <vector>

#include "corb/error.h"
#include "corb/sqlite.h"

namespace corb::server::schema {

// Steps of this server in order; later parts of the server append theirs to the list.
std::vector<std::string>& steps();

// Brings the database up to the last step. Records the reached step in meta.schema_version.
Error migrate(sql::Db& db);

}  // namespace corb::server::schema
