/*
 * Appends one activity row through the caller's connection, so it joins whatever transaction is
 * open there; summaries are cut to 1000 bytes.
 */
#include "ops/audit.h"

#include "corb/timefmt.h"

namespace corb::server::audit {

Error write(sql::Conn& c, const Entry& e, int64_t now) {
  return c.exec(
      "INSERT INTO audit_log(user_id, action, summary, severity, ip_address, entity_type, "
      "entity_id, created_at) VALUES(?,?,?,?,?,?,?,?)",
      {e.userId, e.action, e.summary.substr(0, 1000), e.severity, e.ip, e.entityType, e.entityId,
       utcText(now)});
}

}  // namespace corb::server::audit
