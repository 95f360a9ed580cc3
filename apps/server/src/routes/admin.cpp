// Operators' figures, all measured by this server: its scheduled tasks, its background job
// queue, the requests it served and its abuse protection.
#include "app.h"
#include "corb/timefmt.h"
#include "routes/register.h"

namespace corb::server {
namespace {

void cronTasks(Ctx& ctx) {
  ctx.require("system.view");
  ctx.ok(ctx.app.scheduler.tasksJson());
}

Json countsJson(const JobQueue::Counts& c) {
  return {{"active", c.active},
          {"pending", c.pending},
          {"completed", c.completed},
          {"failed", c.failed},
          {"retry", c.retry}};
}

void jobStats(Ctx& ctx) {
  ctx.require("system.view");
  Json out = countsJson(ctx.app.jobs.counts());
  Json kinds = Json::object();
  for (const auto& [kind, c] : ctx.app.jobs.countsByKind()) kinds[kind] = countsJson(c);
  out["by_kind"] = kinds;
  out["workers"] = ctx.app.jobs.workers();
  ctx.ok(out);
}

void observability(Ctx& ctx) {
  ctx.require("system.view");
  auto s = ctx.app.metrics.summary();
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
  int64_t inFlight = ctx.app.inFlight.load();
  int64_t activeJobs = ctx.app.jobs.counts().active;
  Json out = Json::object();
  out["latency"] = {{"p95", s.p95Ms}, {"avg", s.avgMs}, {"window_s", Metrics::kWindowSeconds}};
  out["traffic"] = {{"throughput", s.throughput}, {"total", s.total}};
  out["errors"] = {{"rate", s.errorRate}, {"active_open", s.openErrors}};
  // Concurrent tasks: requests being served (this one included) and jobs running.
  out["saturation"] = {{"concurrent_tasks", inFlight + activeJobs},
                       {"in_flight_requests", inFlight},
                       {"active_jobs", activeJobs},
                       {"worker_threads", ctx.app.settings.threads},
                       {"heap_mb", heapInUseMb()}};
  out["slowest_routes"] = routes;
  out["uptime_s"] = nowUnix() - ctx.app.startedAt;
  ctx.ok(out);
}

void security(Ctx& ctx) {
  ctx.require("system.view");
  ctx.ok(ctx.app.guard->summary());
}

void liftBan(Ctx& ctx) {
  ctx.require("system.edit");
  std::string ip = ctx.param("ip");
  if (ip.size() > 64) notFound("That address is not banned.");
  if (!ctx.app.guard->lift(ip)) notFound("That address is not banned.");
  ctx.audit("security.unban", "Ban of " + ip + " lifted", "warn", "ip", ip);
  ctx.ok({{"ip", ip}, {"lifted", true}});
}

}  // namespace

void registerAdminRoutes(App& app) {
  Router& r = app.router;
  r.add("GET", "/api/v1/admin/cron/tasks", cronTasks);
  r.add("GET", "/api/v1/admin/jobs/stats", jobStats);
  r.add("GET", "/api/v1/admin/observability/summary", observability);
  r.add("GET", "/api/v1/admin/security/summary", security);
  r.add("DELETE", "/api/v1/admin/security/bans/:ip", liftBan);
}

}  // namespace corb::server
