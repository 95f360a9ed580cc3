// Operators' figures, all measured by this server: its scheduled tasks, its background job
// queue, the requests it served and its abuse protection.
#include "corb/timefmt.h"
#include "routes/register.h"

namespace corb::server {
namespace {

void cronTasks(Ctx& ctx, const AdminParts& p) {
  ctx.require("system.view");
  ctx.ok(p.scheduler.tasksJson());
}

// Used for the totals and again for each job kind in jobStats, so both levels carry the same five
// keys.
Json countsJson(const JobQueue::Counts& c) {
  return {{"active", c.active},
          {"pending", c.pending},
          {"completed", c.completed},
          {"failed", c.failed},
          {"retry", c.retry}};
}

void jobStats(Ctx& ctx, const AdminParts& p) {
  ctx.require("system.view");
  Json out = countsJson(p.jobs.counts());
  // Json::object() makes by_kind an empty object instead of null when no kind has been counted.
  Json kinds = Json::object();
  for (const auto& [kind, c] : p.jobs.countsByKind()) kinds[kind] = countsJson(c);
  out["by_kind"] = kinds;
  out["workers"] = p.jobs.workers();
  ctx.ok(out);
}

void observability(Ctx& ctx, const AdminParts& p) {
  ctx.require("system.view");
  auto s = p.metrics.summary();
  Json routes = Json::array();
  for (const auto& r : s.slowest) {
    routes.push_back({{"method", r.method},
                      {"route", r.route},
                      {"requests", r.requests},
                      {"avg", r.avgMs},
                      {"p95", r.p95Ms},
                      {"p99", r.p99Ms},
                      {"error_rate", r.errorRate}});
  }
  // Each gauge is read once and reused, so concurrent_tasks equals the sum of the two figures
  // shown beside it: 3 requests in flight and 2 running jobs give 5.
  int64_t inFlight = p.dispatcher.inFlight();
  int64_t activeJobs = p.jobs.counts().active;
  Json out = Json::object();
  out["latency"] = {{"p95", s.p95Ms}, {"avg", s.avgMs}, {"window_s", Metrics::kWindowSeconds}};
  out["traffic"] = {{"throughput", s.throughput}, {"total", s.total}};
  out["errors"] = {{"rate", s.errorRate}, {"active_open", s.openErrors}};
  // Concurrent tasks: requests being served (this one included) and jobs running.
  out["saturation"] = {{"concurrent_tasks", inFlight + activeJobs},
                       {"in_flight_requests", inFlight},
                       {"active_jobs", activeJobs},
                       {"worker_threads", p.workerThreads},
                       {"heap_mb", heapInUseMb()}};
  out["slowest_routes"] = routes;
  out["uptime_s"] = nowUnix() - p.startedAt;
  ctx.ok(out);
}

void security(Ctx& ctx, const AdminParts& p) {
  ctx.require("system.view");
  ctx.ok(p.guard.summary());
}

void liftBan(Ctx& ctx, const AdminParts& p) {
  ctx.require("system.edit");
  std::string ip = ctx.param("ip");
  // A parameter over 64 characters gets the same 404 as an address without a ban, before it
  // reaches the guard or the audit text; exactly 64 still passes.
  if (ip.size() > 64) notFound("That address is not banned.");
  if (!p.guard.lift(ip)) notFound("That address is not banned.");
  // Relies on notFound not returning: the entry is written after lift has reported success, so a
  // request that changed nothing leaves no unban in the log.
  ctx.audit("security.unban", "Ban of " + ip + " lifted", "warn", "ip", ip);
  ctx.ok({{"ip", ip}, {"lifted", true}});
}

}  // namespace

void registerAdminRoutes(Router& r, const AdminParts& parts) {
  // Adapts a handler that needs the parts to the router's one-argument form. Each closure holds
  // its own copy of parts, so the argument may go away after registration, but whatever its
  // members refer to must outlive the router.
  auto with = [parts](void (*handler)(Ctx&, const AdminParts&)) {
    return [parts, handler](Ctx& ctx) { handler(ctx, parts); };
  };
  r.add("GET", "/api/v1/admin/cron/tasks", with(cronTasks));
  r.add("GET", "/api/v1/admin/jobs/stats", with(jobStats));
  r.add("GET", "/api/v1/admin/observability/summary", with(observability));
  r.add("GET", "/api/v1/admin/security/summary", with(security));
  r.add("DELETE", "/api/v1/admin/security/bans/:ip", with(liftBan));
}

}  // namespace corb::server
