// The activity log: one line per change, sign-in, refusal and security event.
#pragma once

#include <cstdint>
#include <string>

#include "corb/sqlite.h"

namespace corb::server::audit {

struct Entry {
  std::string userId;
  std::string action;    // "invoices.post", "login.failed", "security.ban"
  std::string summary;   // one readable line
  std::string severity;  // info, warn (refusals), critical (security events)
  std::string ip;
  std::string entityType;
  std::string entityId;
};

Error write(sql::Conn& c, const Entry& e, int64_t now);

}  // namespace corb::server::audit
