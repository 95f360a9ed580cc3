// Health: the engine's probe (base + "/health") and the service states for the health screen.
#include <sys/statvfs.h>

#include <chrono>

#include "app.h"
#include "corb/timefmt.h"
#include "routes/register.h"

namespace corb::server {

void registerHealthRoutes(App& app) {
  app.router.add("GET", "/api/health",
                 [](Ctx& ctx) { ctx.okRaw(200, R"({"status":"ok"})", "application/json"); },
                 {.auth = false});

  app.router.add(
      "GET", "/api/v1/health",
      [](Ctx& ctx) {
        App& a = ctx.app;
        auto t0 = std::chrono::steady_clock::now();
        auto probe = a.db->queryInt("SELECT count(*) FROM schema_version");
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
        bool dbOk = probe.ok();
        struct statvfs fs {};
        bool storageOk = ::statvfs(a.settings.dataDir.c_str(), &fs) == 0 &&
                         double(fs.f_bavail) * double(fs.f_frsize) > 100.0 * 1024 * 1024;
        bool jobsOk = a.scheduler.running() && a.jobs.workers() > 0;
        Json out = Json::object();
        out["status"] = !dbOk ? "down" : (storageOk && jobsOk ? "ok" : "degraded");
        out["database"] = {
            {"state", dbOk ? "ok" : "degraded"},
            {"latency_ms", static_cast<double>(static_cast<int64_t>(ms * 100)) / 100},
            {"driver", "sqlite"}};
        out["api"] = {{"state", "ok"}, {"uptime_s", nowUnix() - a.startedAt}};
        auto jobs = a.jobs.counts();
        out["jobs"] = {{"state", jobsOk ? "ok" : "degraded"},
                       {"scheduled", static_cast<int64_t>(a.scheduler.tasks().size())},
                       {"workers", a.jobs.workers()},
                       {"active", jobs.active},
                       {"pending", jobs.pending}};
        out["storage"] = {{"state", storageOk ? "ok" : "degraded"}, {"driver", "local disk"}};
        // No mail service is part of this server: the tile shows it as not applicable.
        out["email"] = {{"state", "not_configured"}};
        ctx.okRaw(dbOk ? 200 : 503, dumpJson(out), "application/json");
      },
      {.auth = false});
}

}  // namespace corb::server
