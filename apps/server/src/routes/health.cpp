// Health: the engine's probe (base + "/health") and the service states for the health screen.
#include <sys/statvfs.h>

#include <chrono>

#include "corb/timefmt.h"
#include "routes/register.h"

namespace corb::server {

// Registers two health routes that need no sign-in. The short one answers a fixed ok without
// touching the database, while the full one measures the database, disk, scheduler and job workers
// on each request and combines them into one status. The scheduler and job queue are captured by
// reference, so both must outlive the router.
void registerHealthRoutes(Router& r, const Scheduler& scheduler, const JobQueue& jobs,
                          const std::string& dataDir, int64_t startedAt) {
  r.add("GET", "/api/health",
        [](Ctx& ctx) { ctx.okRaw(200, R"({"status":"ok"})", "application/json"); },
        {.auth = false});

  r.add("GET", "/api/v1/health",
        [&scheduler, &jobs, dataDir, startedAt](Ctx& ctx) {
          auto t0 = std::chrono::steady_clock::now();
          auto probe = ctx.db.queryInt("SELECT count(*) FROM schema_version");
          double ms =
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                  .count();
          bool dbOk = probe.ok();
          struct statvfs fs {};
          // Free space must exceed 100 MiB, or 104857600 bytes. The factors are multiplied as
          // doubles so that a large disk cannot overflow an integer.
          bool storageOk = ::statvfs(dataDir.c_str(), &fs) == 0 &&
                           double(fs.f_bavail) * double(fs.f_frsize) > 100.0 * 1024 * 1024;
          bool jobsOk = scheduler.running() && jobs.workers() > 0;
          Json out = Json::object();
          // Only a failed database query means down; trouble with storage or jobs gives degraded.
          out["status"] = !dbOk ? "down" : (storageOk && jobsOk ? "ok" : "degraded");
          out["database"] = {
              {"state", dbOk ? "ok" : "degraded"},
              {"latency_ms", static_cast<double>(static_cast<int64_t>(ms * 100)) / 100},
              {"driver", "sqlite"}};
          out["api"] = {{"state", "ok"}, {"uptime_s", nowUnix() - startedAt}};
          auto counts = jobs.counts();
          out["jobs"] = {{"state", jobsOk ? "ok" : "degraded"},
                         {"scheduled", static_cast<int64_t>(scheduler.tasks().size())},
                         {"workers", jobs.workers()},
                         {"active", counts.active},
                         {"pending", counts.pending}};
          out["storage"] = {{"state", storageOk ? "ok" : "degraded"}, {"driver", "local disk"}};
          // No mail service is part of this server: the tile shows it as not applicable.
          out["email"] = {{"state", "not_configured"}};
          // A degraded server still answers 200, so a caller that looks only at the HTTP code sees
          // database failures alone.
          ctx.okRaw(dbOk ? 200 : 503, dumpJson(out), "application/json");
        },
        {.auth = false});
}

}  // namespace corb::server
