/*
 * Hands the server's shared parts to the register function of each area, which puts that area's
 * routes on the one router. Settings are split into single values here, so most areas never see
 * the whole settings object. Small groups such as AuthParts are filled by position, so their
 * braces must follow the field order in the header.
 */
#include "routes/register.h"

namespace corb::server {

void registerRoutes(const RouteParts& p) {
  const Settings& s = p.settings;
  Router& r = p.router;
  registerHealthRoutes(r, p.scheduler, p.jobs, s.dataDir, p.startedAt);
  registerSetupRoutes(r, s.setupToken);
  registerAuthRoutes(
      r, {p.hooks, p.loginGuard, p.serverKey, {s.accessTokenSeconds, s.refreshTokenDays}});
  registerProfileRoutes(r);
  registerUploadRoutes(r, {s.maxUploadBytes, p.uploadsDir, p.publicBase});
  registerSyncRoutes(r, s.maxRecordBytes, s.quiet);
  registerDocumentRoutes(r, p.jobs);
  registerReportRoutes(r, p.jobs, s.dataDir);
  registerPeopleRoutes(r);
  registerSupportRoutes(r);
  registerActivityRoutes(r);
  registerNotificationRoutes(r);
  registerAdminRoutes(
      r, {p.scheduler, p.jobs, p.metrics, p.guard, p.dispatcher, s.threads, p.startedAt});
  registerBackupRoutes(r, p.backups, p.jobs, p.notifier);
  registerImportRoutes(r);
  registerRecurringRoutes(r);
  registerBankRoutes(r, p.jobs, s.dataDir);
}

}  // namespace corb::server
