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
}

}  // namespace corb::server
