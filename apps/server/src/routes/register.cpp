#include "routes/register.h"

namespace corb::server {

void registerRoutes(App& app) {
  registerHealthRoutes(app);
  registerSetupRoutes(app);
  registerAuthRoutes(app);
  registerProfileRoutes(app);
  registerUploadRoutes(app);
  registerSyncRoutes(app);
  registerDocumentRoutes(app);
  registerReportRoutes(app);
  registerPeopleRoutes(app);
  registerSupportRoutes(app);
  registerActivityRoutes(app);
  registerNotificationRoutes(app);
  registerAdminRoutes(app);
  registerBackupRoutes(app);
  registerImportRoutes(app);
  registerRecurringRoutes(app);
  registerBankRoutes(app);
}

}  // namespace corb::server
