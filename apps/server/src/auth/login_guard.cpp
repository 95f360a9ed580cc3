/*
 * Counts failed sign-ins per address in memory and turns the count into a delay or a temporary
 * refusal. Callers ask check for a running lock and report results through failed or succeeded.
 * These three take mu_ and call the clock while holding it, so a custom clock must not call back
 * into the guard.
 */
#include "auth/login_guard.h"

#include <algorithm>

#include "corb/timefmt.h"

namespace corb::server {

int64_t LoginGuard::now() const {
  return clock ? clock() : nowUnix();
}

void LoginGuard::forgetOld(int64_t t) {
  // Keeps the table small: entries whose window and lock have both passed are dropped.
  if (entries_.size() < 1024) return;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.lockedUntil <= t && t - it->second.firstAt > windowSeconds) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

LoginGuard::Verdict LoginGuard::check(const std::string& ip) {
  std::lock_guard lock(mu_);
  Verdict v;
  auto it = entries_.find(ip);
  if (it == entries_.end()) return v;
  int64_t t = now();
  if (it->second.lockedUntil > t) {
    v.refused = true;
    v.retryAfterSeconds = it->second.lockedUntil - t;
  }
  return v;
}

LoginGuard::Verdict LoginGuard::failed(const std::string& ip) {
  std::lock_guard lock(mu_);
  int64_t t = now();
  // Runs before the entry is looked up, so the reference taken below cannot be erased.
  forgetOld(t);
  Entry& e = entries_[ip];
  if (e.failures == 0 || t - e.firstAt > windowSeconds) {
    e.failures = 0;
    e.firstAt = t;
  }
  ++e.failures;
  Verdict v;
  if (e.failures >= refuseAfter) {
    e.lockedUntil = t + lockSeconds;
    // The count restarts, so once the lock ends a new refusal takes another refuseAfter failures.
    e.failures = 0;
    v.refused = true;
    v.retryAfterSeconds = lockSeconds;
    return v;
  }
  if (e.failures >= slowAfter) {
    // With the defaults, failure 3 waits 250 ms, failure 4 waits 500 ms and failure 9 waits 1750
    // ms.
    v.delayMs = std::min(250 * (e.failures - slowAfter + 1), 2000);
  }
  return v;
}

void LoginGuard::succeeded(const std::string& ip) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(ip);
  // A running lock survives a success; otherwise the address starts again from zero.
  if (it != entries_.end() && it->second.lockedUntil <= now()) entries_.erase(it);
}

}  // namespace corb::server
