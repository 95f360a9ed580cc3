// Request figures measured from the answers the server actually gave: latency percentiles,
// throughput, error rate and the slowest routes. Fed by the onRequest hook.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "corb/json.h"

namespace corb::server {

struct RequestRecord;

class Metrics {
 public:
  void record(const RequestRecord& r);

  struct RouteFigures {
    std::string method;
    std::string route;
    int64_t requests = 0;
    double avgMs = 0, p95Ms = 0, p99Ms = 0;
    double errorRate = 0;  // percent of answers that were server errors (5xx)
  };
  struct Summary {
    double p95Ms = 0, avgMs = 0;        // over the recent window
    double throughput = 0;              // requests a second over the last minute
    int64_t total = 0;                  // requests served since the start
    double errorRate = 0;               // percent of server errors over the recent window
    int64_t openErrors = 0;             // routes whose latest answer was a server error
    std::vector<RouteFigures> slowest;  // by p99, highest first
  };
  Summary summary(size_t slowestCount = 10) const;

  // Latencies and errors are figured over this many seconds of recent requests.
  static constexpr int64_t kWindowSeconds = 300;

 private:
  using Clock = std::chrono::steady_clock;
  struct Sample {
    int64_t atMs;
    int64_t micros;
    bool serverError;
  };
  // A fixed ring of the latest samples.
  template <size_t N>
  struct Ring {
    std::array<Sample, N> items{};
    size_t next = 0;
    size_t size = 0;
    void push(const Sample& s) {
      items[next] = s;
      next = (next + 1) % N;
      if (size < N) ++size;
    }
  };
  struct Route {
    std::string method;
    std::string pattern;
    int64_t requests = 0;
    int64_t serverErrors = 0;
    bool lastWasError = false;
    Ring<512> recent;
  };

  int64_t nowMs() const;

  mutable std::mutex mu_;
  Clock::time_point start_ = Clock::now();
  int64_t total_ = 0;
  Ring<8192> recent_;
  std::array<std::pair<int64_t, int64_t>, 60> perSecond_{};  // (second, count)
  std::map<std::string, Route> routes_;
};

// Heap in use by the process, in MB (allocator figures).
double heapInUseMb();

}  // namespace corb::server
