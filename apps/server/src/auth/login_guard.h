// Slows and then refuses repeated failed sign-ins from one address.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace corb::server {

class LoginGuard {
 public:
  struct Verdict {
    bool refused = false;
    int64_t retryAfterSeconds = 0;
    int delayMs = 0;  // wait this long before answering a failed attempt
  };

  // Failures counted within `windowSeconds`: from `slowAfter` on each further failure is
  // answered more slowly; at `refuseAfter` the address is refused for `lockSeconds`.
  int slowAfter = 3;
  int refuseAfter = 10;
  int64_t windowSeconds = 15 * 60;
  int64_t lockSeconds = 15 * 60;
  std::function<int64_t()> clock;  // seconds; the wall clock when empty

  Verdict check(const std::string& ip);
  // Records a failure; returns the verdict after it (refused once the limit is reached).
  Verdict failed(const std::string& ip);
  void succeeded(const std::string& ip);

 private:
  struct Entry {
    int failures = 0;
    int64_t firstAt = 0;
    int64_t lockedUntil = 0;
  };
  int64_t now() const;
  void forgetOld(int64_t t);
  std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

}  // namespace corb::server
