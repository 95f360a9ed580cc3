// The one place that puts every route of the server on its router. Each area keeps its routes
// in its own file and is given only the parts it uses.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "auth/login_guard.h"
#include "auth/sessions.h"
#include "config.h"
#include "http/hooks.h"
#include "http/router.h"
#include "ops/backups.h"
#include "ops/guard.h"
#include "ops/jobs.h"
#include "ops/metrics.h"
#include "ops/notify.h"
#include "ops/scheduler.h"

namespace corb::server {

// The server's parts the routes are built on; App hands them over once, before serving.
struct RouteParts {
  Router& router;
  const Settings& settings;
  const Hooks& hooks;
  const std::string& serverKey;
  LoginGuard& loginGuard;
  JobQueue& jobs;
  const Scheduler& scheduler;
  const Metrics& metrics;
  SecurityGuard& guard;
  Backups& backups;
  const notify::Sender& notifier;
  const Dispatcher& dispatcher;
  int64_t startedAt;
  std::string uploadsDir;
  // Base address that links handed to clients start with, for a request's Host header.
  std::function<std::string(const std::string& hostHeader)> publicBase;
};

void registerRoutes(const RouteParts& parts);

// Sign-in and the second factor.
struct AuthParts {
  const Hooks& hooks;  // told about failed sign-ins, lock-outs and refresh-token reuse
  LoginGuard& loginGuard;
  const std::string& serverKey;  // seals second-factor secrets, keys backup codes
  sessions::Lifetimes lifetimes;
};

// The operators' figures.
struct AdminParts {
  const Scheduler& scheduler;
  const JobQueue& jobs;
  const Metrics& metrics;
  SecurityGuard& guard;
  const Dispatcher& dispatcher;  // requests in flight
  int workerThreads;
  int64_t startedAt;
};

// Uploaded files.
struct UploadParts {
  int64_t maxUploadBytes;
  std::string uploadsDir;
  std::function<std::string(const std::string& hostHeader)> publicBase;
};

void registerHealthRoutes(Router& r, const Scheduler& scheduler, const JobQueue& jobs,
                          const std::string& dataDir, int64_t startedAt);
void registerSetupRoutes(Router& r, const std::string& setupToken);
void registerAuthRoutes(Router& r, const AuthParts& parts);
void registerProfileRoutes(Router& r);
void registerUploadRoutes(Router& r, const UploadParts& parts);
void registerSyncRoutes(Router& r, int64_t maxRecordBytes, bool quiet);
void registerDocumentRoutes(Router& r, JobQueue& jobs);
void registerReportRoutes(Router& r, JobQueue& jobs, const std::string& dataDir);
void registerPeopleRoutes(Router& r);
void registerSupportRoutes(Router& r);
void registerActivityRoutes(Router& r);
void registerNotificationRoutes(Router& r);
void registerAdminRoutes(Router& r, const AdminParts& parts);
void registerBackupRoutes(Router& r, Backups& backups, JobQueue& jobs,
                          const notify::Sender& notifier);
void registerImportRoutes(Router& r);
void registerRecurringRoutes(Router& r);
void registerBankRoutes(Router& r, JobQueue& jobs, const std::string& dataDir);

// Alerts to a user about their own account (new sign-in without a second factor, second factor
// turned off); in notifications.cpp.
void accountAlerts(sql::Db& db, const notify::Sender& notifier, const SecurityEvent& e);

}  // namespace corb::server
