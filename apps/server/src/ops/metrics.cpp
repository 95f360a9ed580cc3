/*
 * Gathers request timings in memory and works out figures from them on demand. record() feeds each
 * request into a ring of recent samples, a per-second counter and, when a route matched, that
 * route's own totals and ring. summary() reads all three under the same lock, so its figures
 * belong to one moment. Times are counted from the creation of the Metrics object on a steady
 * clock, so changes to the system time do not disturb them.
 */
#include "ops/metrics.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORB_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CORB_SANITIZED_HEAP 1
#endif
#endif
#ifdef CORB_SANITIZED_HEAP
#include <sanitizer/allocator_interface.h>
#endif

#include <algorithm>
#include <cmath>

#include "http/hooks.h"

namespace corb::server {
namespace {

// Nearest-rank percentile of sorted values.
double percentile(const std::vector<int64_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  // Ranks count from 1: for 10 samples, p95 gives 9.5, rounded up to the 10th, which is index 9.
  // The clamp keeps p = 0 from giving rank 0. Samples are microseconds, the result milliseconds.
  size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * double(sorted.size())));
  rank = std::clamp<size_t>(rank, 1, sorted.size());
  return double(sorted[rank - 1]) / 1000.0;
}

double roundTo(double v, int digits) {
  double f = std::pow(10.0, digits);
  return std::round(v * f) / f;
}

}  // namespace

int64_t Metrics::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
}

void Metrics::record(const RequestRecord& r) {
  bool serverError = r.status >= 500;
  std::lock_guard lock(mu_);
  // Read under the lock, so samples enter in time order and a slow thread cannot reset a slot
  // below to an older second.
  int64_t at = nowMs();
  Sample s{at, r.micros, serverError};
  ++total_;
  recent_.push(s);
  // Slots are reused every 60 seconds: seconds 65 and 125 both map to slot 5, and the second
  // number kept beside the count shows when the old count must be dropped.
  auto& slot = perSecond_[size_t(at / 1000) % perSecond_.size()];
  if (slot.first != at / 1000) slot = {at / 1000, 0};
  ++slot.second;
  // Requests that matched no route (unknown paths, refused addresses) have no route figures.
  if (r.route.empty()) return;
  Route& route = routes_[r.method + " " + r.route];
  if (route.requests == 0) {
    route.method = r.method;
    route.pattern = r.route;
  }
  ++route.requests;
  if (serverError) ++route.serverErrors;
  route.lastWasError = serverError;
  route.recent.push(s);
}

Metrics::Summary Metrics::summary(size_t slowestCount) const {
  std::lock_guard lock(mu_);
  Summary out;
  int64_t now = nowMs();
  out.total = total_;
  std::vector<int64_t> lat;
  int64_t errors = 0, sum = 0;
  // The ring's order does not matter here, since samples are picked by age and then sorted.
  for (size_t i = 0; i < recent_.size; ++i) {
    const Sample& s = recent_.items[i];
    if (now - s.atMs > kWindowSeconds * 1000) continue;
    lat.push_back(s.micros);
    sum += s.micros;
    if (s.serverError) ++errors;
  }
  std::sort(lat.begin(), lat.end());
  if (!lat.empty()) {
    out.p95Ms = roundTo(percentile(lat, 95), 2);
    out.avgMs = roundTo(double(sum) / double(lat.size()) / 1000.0, 2);
    out.errorRate = roundTo(100.0 * double(errors) / double(lat.size()), 2);
  }
  // Whole seconds of the last minute (the current, partial second is left out).
  int64_t second = now / 1000, lastMinute = 0;
  for (const auto& [sec, count] : perSecond_) {
    if (sec < second && second - sec <= 60) lastMinute += count;
  }
  // A young server is averaged over its real age: 10 seconds after the start the divisor is 10,
  // not 60. The lower bound of 1 avoids dividing by zero in the first second.
  int64_t span = std::min<int64_t>(60, std::max<int64_t>(1, second));
  out.throughput = roundTo(double(lastMinute) / double(span), 2);

  for (const auto& [key, route] : routes_) {
    if (route.lastWasError) ++out.openErrors;
    std::vector<int64_t> v;
    int64_t routeSum = 0;
    for (size_t i = 0; i < route.recent.size; ++i) {
      v.push_back(route.recent.items[i].micros);
      routeSum += route.recent.items[i].micros;
    }
    std::sort(v.begin(), v.end());
    RouteFigures f;
    f.method = route.method;
    f.route = route.pattern;
    f.requests = route.requests;
    f.avgMs = v.empty() ? 0 : roundTo(double(routeSum) / double(v.size()) / 1000.0, 2);
    f.p95Ms = roundTo(percentile(v, 95), 2);
    f.p99Ms = roundTo(percentile(v, 99), 2);
    // Covers all requests to the route since the start, while the latencies above cover its latest
    // 512 at most. A route is stored only along with its first request, so the divisor is never
    // zero.
    f.errorRate = roundTo(100.0 * double(route.serverErrors) / double(route.requests), 2);
    out.slowest.push_back(f);
  }
  std::sort(out.slowest.begin(), out.slowest.end(), [](const auto& a, const auto& b) {
    if (a.p99Ms != b.p99Ms) return a.p99Ms > b.p99Ms;
    return a.requests > b.requests;
  });
  if (out.slowest.size() > slowestCount) out.slowest.resize(slowestCount);
  return out;
}

double heapInUseMb() {
#ifdef CORB_SANITIZED_HEAP
  // The sanitizers replace malloc, whose own figures then stay at zero.
  return roundTo(double(__sanitizer_get_current_allocated_bytes()) / (1024.0 * 1024.0), 1);
#else
  struct mallinfo2 mi = ::mallinfo2();
  // Blocks that malloc maps separately (hblkhd) are not part of uordblks, so both are added.
  return roundTo(double(mi.uordblks + mi.hblkhd) / (1024.0 * 1024.0), 1);
#endif
}

}  // namespace corb::server
