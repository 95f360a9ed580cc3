// Abuse protection for every request: a per-address rate limit, and escalating bans for
// repeat offenders (sign-in lock-outs and request floods): 5 hours for the first offence, 8
// hours for the second, 24 hours for the third, 7 days from the fourth on. Offences are
// remembered for 30 days. Bans and threats are kept in the database, so a restart lifts none.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <vector>

#include "corb/json.h"
#include "corb/sqlite.h"
#include "http/hooks.h"
#include "ops/clock.h"

namespace corb::server {

class SecurityGuard {
 public:
  static constexpr std::array<int64_t, 4> kBanSeconds = {5 * 3600, 8 * 3600, 24 * 3600, 7 * 86400};
  static constexpr int64_t kOffenceMemorySeconds = 30 * 86400;

  struct Policy {
    int64_t rateLimitPerMinute = 1200;  // 0: no limit
    std::vector<std::string> exemptIps;
  };

  // Bans and threats are written to db under writeMu (the lock every writer queues on).
  SecurityGuard(sql::Db& db, std::mutex& writeMu, const Clock& clock, Policy policy);

  // Reads the active bans from the database (at start and after a restore).
  void load();

  // Called for every request before routing.
  std::optional<Refusal> admit(const std::string& ip);

  // An offence by an address: bans it at the next level of the policy (exempt addresses are
  // only recorded as a threat). Returns the ban's level, or 0 when none was set.
  int offence(const std::string& ip, const std::string& type, const std::string& description);
  // A threat worth showing that is not an offence by itself.
  void threat(const std::string& ip, const std::string& type, const std::string& description);

  // Lifts the active ban of an address; false when it had none.
  bool lift(const std::string& ip);

  Json summary();
  // Forgets counters and hits that no longer matter, and reads the bans again.
  void sweep();

  bool exempt(const std::string& ip) const { return exempt_.count(ip) > 0; }

 private:
  struct Counter {
    int64_t minute = 0;
    int64_t count = 0;    // requests in this minute
    int64_t limited = 0;  // of them refused by the limit
  };
  struct Hit {
    int64_t at;
    std::string ip;
  };

  sql::Db& db_;
  std::mutex& writeMu_;
  const Clock& clock_;
  int64_t rateLimit_;
  std::set<std::string> exempt_;
  std::mutex mu_;
  std::map<std::string, Counter> counters_;
  std::deque<Hit> hits_;                        // requests refused by the limit, oldest first
  std::map<std::string, int64_t> bannedUntil_;  // active bans
};

}  // namespace corb::server
