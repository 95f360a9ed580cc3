// Changes pushed by clients to synchronised records: version checks, the settling of retried
// creates and deletes, and the bookkeeping rules each model's records must keep.
#pragma once

#include <cstdint>
#include <string>

#include "corb/json.h"
#include "corb/sqlite.h"

namespace corb::server::books {

struct PushChange {
  std::string op;
  std::string model;
  std::string id;
  int64_t version = 0;
  Json data;
};

// Who pushes, for rules that depend on it (moving the period lock).
struct Pusher {
  std::string userId;
  bool canMovePeriodLock = false;
};

// Applies one change inside the caller's transaction. Answers the push result object:
// {"ok":true,"new_version":N} or {"ok":false,"code","message"[,"server_version","server_data"]}.
// A refusal changes nothing (the caller rolls back to its savepoint when "ok" is false).
Json applyChange(sql::Conn& c, const PushChange& change, const Pusher& who);

}  // namespace corb::server::books
