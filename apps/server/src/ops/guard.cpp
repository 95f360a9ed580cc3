/*
 * Decides whether a request from an address may go on, and bans addresses for a growing time when
 * they offend. admit() answers from memory, from the bans and a counter per minute; a flood leads
 * it into offence(), which records the ban in the database and then in memory. load() fills the
 * bans from the database, and sweep() repeats that and drops what has expired. writeMu_ covers
 * database writes and mu_ the maps and the hit list; the two are not held together, so a slow
 * write does not stop admit() for other addresses.
 */
#include "ops/guard.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "corb/timefmt.h"
#include "db/check.h"
#include "ops/audit.h"
#include "ops/notify.h"

namespace corb::server {
namespace {

// Days are used only for whole days from two up: 172800 gives "2 days", 86400 gives "24 hours" and
// 3600 gives "1 hour".
std::string durationText(int64_t seconds) {
  if (seconds % 86400 == 0 && seconds >= 2 * 86400)
    return std::to_string(seconds / 86400) + " days";
  int64_t hours = seconds / 3600;
  return std::to_string(hours) + (hours == 1 ? " hour" : " hours");
}

Refusal bannedRefusal(int64_t until, int64_t now) {
  return Refusal{429, "IP_BANNED",
                 "Your address is blocked until " + utcText(until) +
                     " after repeated failed sign-ins or too many requests.",
                 std::max<int64_t>(1, until - now)};
}

}  // namespace

SecurityGuard::SecurityGuard(sql::Db& db, std::mutex& writeMu, const Clock& clock, Policy policy)
    : db_(db),
      writeMu_(writeMu),
      clock_(clock),
      rateLimit_(policy.rateLimitPerMinute),
      exempt_(policy.exemptIps.begin(), policy.exemptIps.end()) {}

void SecurityGuard::load() {
  std::map<std::string, int64_t> active;
  int64_t now = clock_.now();
  // An address may have several open bans; the one that ends last counts.
  check(db_.query(
      "SELECT ip, max(expires_at) FROM ip_bans WHERE lifted_at IS NULL AND expires_at > ? "
      "GROUP BY ip",
      {now}, [&](const sql::Row& r) { active[r.text(0)] = r.i64(1); }));
  // Locked only for the exchange, after the query, so requests are not held up by the database.
  std::lock_guard lock(mu_);
  bannedUntil_ = std::move(active);
}

// nullopt lets the request through. Exempt addresses skip everything, and bans are looked at
// before the counter, so they hold even with the rate limit off.
std::optional<Refusal> SecurityGuard::admit(const std::string& ip) {
  if (exempt(ip)) return std::nullopt;
  int64_t now = clock_.now();
  int64_t limit = rateLimit_;
  bool flood = false;
  int64_t retry = 0;
  {
    std::lock_guard lock(mu_);
    if (auto b = bannedUntil_.find(ip); b != bannedUntil_.end()) {
      if (b->second > now) return bannedRefusal(b->second, now);
      // Reached only when the ban has run out, so it ends on time without waiting for sweep().
      bannedUntil_.erase(b);
    }
    if (limit <= 0) return std::nullopt;
    Counter& ct = counters_[ip];
    // Counting is by clock minute, not over the last 60 seconds; the first request of a new minute
    // starts again from zero.
    if (ct.minute != now / 60) ct = Counter{now / 60, 0, 0};
    // With a limit of 100, requests 1 to 100 pass and request 101 is the first refused. Request
    // 200 is the hundredth refused and sets flood; the equality below makes that happen once per
    // minute.
    if (++ct.count <= limit) return std::nullopt;
    ++ct.limited;
    hits_.push_back({now, ip});
    // Bounds the memory used between two sweeps; the oldest hits go first.
    if (hits_.size() > 200000) hits_.pop_front();
    // Twice the allowance in one minute: the address keeps going after being told to wait.
    flood = ct.limited == limit;
    // Seconds to the next minute, from 1 to 60: at second 45 the wait is 15.
    retry = 60 - now % 60;
  }
  if (flood) {
    // Called after the block has released mu_, because offence() locks it too.
    offence(ip, "request_flood",
            "More than " + std::to_string(2 * limit) + " requests in one minute");
    std::lock_guard lock(mu_);
    // Looks again, so that the request that caused the ban is told how long it lasts and not just
    // to wait for the next minute.
    if (auto b = bannedUntil_.find(ip); b != bannedUntil_.end() && b->second > now) {
      return bannedRefusal(b->second, now);
    }
  }
  return Refusal{429, "RATE_LIMITED",
                 "Too many requests from your address. Try again in " + std::to_string(retry) +
                     (retry == 1 ? " second." : " seconds."),
                 retry};
}

void SecurityGuard::threat(const std::string& ip, const std::string& type,
                           const std::string& description) {
  std::lock_guard lock(writeMu_);
  Error err =
      db_.exec("INSERT INTO security_events(type, ip, description, created_at) VALUES(?,?,?,?)",
               {type, ip, description.substr(0, 500), clock_.now()});
  // Only printed, so a failure to log does not break the request that led here.
  if (err) {
    std::fprintf(stderr, "%s security event not stored: %s\n", localLogStamp(nowUnix()).c_str(),
                 err.message().c_str());
  }
}

// Returns the level of the ban in force, or 0 for an exempt address, whose event is still
// recorded.
int SecurityGuard::offence(const std::string& ip, const std::string& type,
                           const std::string& description) {
  if (exempt(ip)) {
    threat(ip, type, description + " (exempt address: not banned)");
    return 0;
  }
  int64_t now = clock_.now();
  int level = 0;
  int64_t until = 0;
  try {
    std::lock_guard lock(writeMu_);
    // The event, the ban, the audit entry and the notification share one transaction.
    Error err = db_.transaction([&](sql::Conn& c) -> Error {
      check(c.exec("INSERT INTO security_events(type, ip, description, created_at) VALUES(?,?,?,?)",
                   {type, ip, description.substr(0, 500), now}));
      // Requests racing in from an address that was just banned do not ban it again.
      bool active = false;
      check(
          c.query("SELECT level, expires_at FROM ip_bans WHERE ip = ? AND lifted_at IS NULL AND "
                  "expires_at > ? ORDER BY expires_at DESC LIMIT 1",
                  {ip, now}, [&](const sql::Row& r) {
                    active = true;
                    level = static_cast<int>(r.i64(0));
                    until = r.i64(1);
                  }));
      // The event stays recorded, and the level and end of the running ban are used below.
      if (active) return {};
      int64_t earlier = 0;
      // Lifted and expired bans count too, as long as they began within the memory period.
      check(c.query("SELECT count(*) FROM ip_bans WHERE ip = ? AND created_at > ?",
                    {ip, now - kOffenceMemorySeconds},
                    [&](const sql::Row& r) { earlier = r.i64(0); }));
      level = static_cast<int>(earlier) + 1;
      // The level keeps rising but the duration stops at the fourth step: after five earlier bans
      // the level is 6 and the index min(6, 4) - 1 = 3.
      int64_t seconds = kBanSeconds[size_t(std::min(level, 4) - 1)];
      until = now + seconds;
      check(
          c.exec("INSERT INTO ip_bans(ip, reason, level, created_at, expires_at) VALUES(?,?,?,?,?)",
                 {ip, description.substr(0, 300), level, now, until}));
      std::string text = ip + " is blocked for " + durationText(seconds) + " (offence " +
                         std::to_string(level) + "): " + description + ".";
      check(
          audit::write(c, {"", "security.ban", "Address " + text, "critical", ip, "ip", ip}, now));
      notify::toHolders(c, "system.view",
                        {"security:ban:" + ip, "IP address banned", text, "high", "security"}, now);
      return {};
    });
    // Turns a returned error into an exception, so both kinds of failure end in the handler below.
    check(err);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s ban of %s not stored: %s\n", localLogStamp(nowUnix()).c_str(),
                 ip.c_str(), e.what());
    // The ban still holds for this run.
    if (until == 0) {
      level = 1;
      until = now + kBanSeconds[0];
    }
  }
  std::lock_guard lock(mu_);
  int64_t& slot = bannedUntil_[ip];
  // Another thread may have set a later end meanwhile; a ban is not shortened here.
  slot = std::max(slot, until);
  return level;
}

// The database comes first: if it fails, check() throws and the ban in memory stays too.
bool SecurityGuard::lift(const std::string& ip) {
  int64_t now = clock_.now();
  int64_t changed = 0;
  {
    std::lock_guard lock(writeMu_);
    auto r = db_.execChanges(
        "UPDATE ip_bans SET lifted_at = ? WHERE ip = ? AND lifted_at IS NULL AND expires_at > ?",
        {now, ip, now});
    check(r.err);
    changed = r.value;
  }
  std::lock_guard lock(mu_);
  bool had = bannedUntil_.erase(ip) > 0;
  // Clears the minute's count as well, or the address could be refused again at once for its
  // earlier requests.
  counters_.erase(ip);
  // Either place is enough, since a ban may be known only in memory or only in the database.
  return had || changed > 0;
}

void SecurityGuard::sweep() {
  // Bans lifted from outside (another process running --unban) end here within minutes.
  try {
    load();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s bans not read: %s\n", localLogStamp(nowUnix()).c_str(), e.what());
  }
  int64_t now = clock_.now();
  std::lock_guard lock(mu_);
  // Without this the map would keep an entry for each address ever seen.
  for (auto it = counters_.begin(); it != counters_.end();) {
    it = it->second.minute < now / 60 ? counters_.erase(it) : std::next(it);
  }
  while (!hits_.empty() && now - hits_.front().at > 3600) hits_.pop_front();
  // Also needed when load() failed and left the old map in place.
  for (auto it = bannedUntil_.begin(); it != bannedUntil_.end();) {
    it = it->second <= now ? bannedUntil_.erase(it) : std::next(it);
  }
}

// Bans and events come from the database, the rate limit figures from memory, so the latter start
// empty with each run.
Json SecurityGuard::summary() {
  int64_t now = clock_.now();
  Json out = Json::object();
  Json bans = Json::array();
  check(db_.query(
      "SELECT ip, reason, level, expires_at, created_at FROM ip_bans WHERE lifted_at IS NULL AND "
      "expires_at > ? ORDER BY expires_at DESC",
      {now}, [&](const sql::Row& r) {
        bans.push_back({{"ip", r.text(0)},
                        {"reason", r.text(1)},
                        {"level", r.i64(2)},
                        {"expires_at", utcText(r.i64(3))},
                        {"created_at", utcText(r.i64(4))}});
      }));
  // Counts addresses, not bans: one with two open bans appears twice in the list but once here.
  std::set<std::string> bannedIps;
  for (const auto& b : bans) bannedIps.insert(b["ip"].get<std::string>());
  int64_t bans24 = 0;
  check(db_.query("SELECT count(*) FROM ip_bans WHERE created_at > ?", {now - 86400},
                  [&](const sql::Row& r) { bans24 = r.i64(0); }));
  Json threats = Json::array();
  check(db_.query(
      "SELECT id, type, ip, description, created_at FROM security_events ORDER BY id DESC "
      "LIMIT 50",
      {}, [&](const sql::Row& r) {
        threats.push_back({{"id", r.i64(0)},
                           {"type", r.text(1)},
                           {"ip", r.text(2)},
                           {"description", r.text(3)},
                           {"created_at", utcText(r.i64(4))}});
      }));
  int64_t limitedHour = 0;
  std::map<std::string, std::pair<int64_t, int64_t>> recent;  // ip -> (hits, last)
  {
    std::lock_guard lock(mu_);
    for (const auto& h : hits_) {
      // The list is trimmed only now and then, so older hits may still be in it and are skipped.
      if (now - h.at > 3600) continue;
      ++limitedHour;
      if (now - h.at > 300) continue;
      // A new address starts at zero hits and a last time of zero, so the first hit sets both.
      auto& [count, last] = recent[h.ip];
      ++count;
      last = std::max(last, h.at);
    }
  }
  // A map is ordered by its key, so the entries are copied to sort them by hits, most first.
  std::vector<std::pair<std::string, std::pair<int64_t, int64_t>>> ordered(recent.begin(),
                                                                           recent.end());
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
  Json hits = Json::array();
  for (const auto& [ip, v] : ordered) {
    hits.push_back({{"ip", ip}, {"hits", v.first}, {"last_hit", utcText(v.second)}});
  }
  Json hours = Json::array();
  for (int64_t s : kBanSeconds) hours.push_back(s / 3600);
  out["banned_ips_now"] = static_cast<int64_t>(bannedIps.size());
  out["auto_bans_24h"] = bans24;
  out["rate_limited_last_hour"] = limitedHour;
  out["active_bans"] = bans;
  out["rate_limit_hits_5min"] = hits;
  out["recent_threats"] = threats;
  out["policy"] = {{"rate_limit_per_minute", rateLimit_},
                   {"ban_hours", hours},
                   {"offence_memory_days", kOffenceMemorySeconds / 86400},
                   {"exempt", Json(std::vector<std::string>(exempt_.begin(), exempt_.end()))}};
  return out;
}

}  // namespace corb::server
