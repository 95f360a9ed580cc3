// The one place that puts every route of the server on its router. Each area keeps its routes
// in its own file.
#pragma once

namespace corb::server {

class App;

void registerRoutes(App& app);

void registerHealthRoutes(App& app);
void registerSetupRoutes(App& app);
void registerAuthRoutes(App& app);
void registerProfileRoutes(App& app);
void registerUploadRoutes(App& app);
void registerSyncRoutes(App& app);
void registerDocumentRoutes(App& app);
void registerReportRoutes(App& app);
void registerPeopleRoutes(App& app);
void registerSupportRoutes(App& app);
void registerActivityRoutes(App& app);
void registerNotificationRoutes(App& app);
void registerAdminRoutes(App& app);
void registerBackupRoutes(App& app);
void registerImportRoutes(App& app);
void registerRecurringRoutes(App& app);
void registerBankRoutes(App& app);

}  // namespace corb::server
