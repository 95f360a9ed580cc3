// The server's clock: wall time plus an offset that tests move forward, so that bans, backup
// schedules and activity windows can be checked without waiting hours.
#pragma once

#include <atomic>
#include <cstdint>

#include "corb/timefmt.h"

namespace corb::server {

class Clock {
 public:
  int64_t now() const { return nowUnix() + offset_.load(); }
  void advance(int64_t seconds) { offset_.fetch_add(seconds); }

 private:
  std::atomic<int64_t> offset_{0};
};

}  // namespace corb::server
