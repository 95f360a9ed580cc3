// The sync cycle (pull, push, flush, pull again), its status, the two switches and the
// auto-sync worker.
#include "corb/timefmt.h"
#include "state.h"

namespace corb::sync {

void StopSignal::fire() {
  {
    std::lock_guard lock(mu_);
    fired_ = true;
  }
  cv_.notify_all();
}

bool StopSignal::fired() {
  std::lock_guard lock(mu_);
  return fired_;
}

bool StopSignal::waitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, deadline, [&] { return fired_; });
  return fired_;
}

SyncResult runSync(State& s, const std::vector<std::string>& models) {
  SyncingRun run(s);
  SyncResult result;
  result.startedAt = localText(nowUnix());
  for (const std::string& model : models) {
    auto pulled = pull(s, model);
    if (pulled.err) {
      result.errors.push_back("pull " + model + ": " + pulled.err.message());
    } else {
      result.pulled += pulled.value;
    }
  }
  auto pushed = push(s);
  result.pushed = pushed.value.pushed;
  result.conflicts = pushed.value.conflicts;
  if (pushed.err) result.errors.push_back("push: " + pushed.err.message());

  auto flushed = flushAndRefresh(s, models);
  if (flushed.err) {
    result.errors.push_back("documents: " + flushed.err.message());
  } else {
    result.pushed += flushed.value.applied;
    if (flushed.value.rejected > 0) {
      result.errors.push_back(std::to_string(flushed.value.rejected) +
                              " queued document change(s) were rejected; see Queued documents");
    }
  }
  result.finishedAt = localText(nowUnix());
  return result;
}

Result<FlushResult> flushAndRefresh(State& s, const std::vector<std::string>& models) {
  auto flushed = flushCommands(s);
  // Applied commands changed records on the server: bring them in (outcomes not reported).
  if (flushed.value.applied > 0) {
    for (const std::string& model : models) (void)pull(s, model);
  }
  return flushed;
}

void tick(State& s) {
  bool up = reachable(s);
  std::vector<std::string> models;
  {
    std::lock_guard lock(s.autoMu);
    s.online = up;
    models = s.syncModels;
  }
  if (!up || getSetting(s, "force_offline") == "1") return;
  Error err;
  if (getSetting(s, "auto_sync") == "0") {
    err = pullAll(s, models);
  } else {
    (void)runSync(s, models);  // a full pass counts as successful; its errors show elsewhere
  }
  std::lock_guard lock(s.autoMu);
  if (err) {
    s.lastErr = err.message();
  } else {
    s.lastErr.clear();
    s.lastSync = nowUnix();
  }
}

namespace {

// Runs a pass at once, then one per period until stopped. A period that falls due during a
// pass starts the next pass as soon as it ends; further missed periods are dropped.
void workerLoop(State* s, std::shared_ptr<StopSignal> stop, std::chrono::milliseconds interval) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point origin = Clock::now();
  Clock::time_point passStart = origin;
  if (stop->fired()) return;  // stopped before it began
  tick(*s);
  while (true) {
    auto periods = (passStart - origin) / interval + 1;
    if (stop->waitUntil(origin + periods * interval)) return;
    passStart = Clock::now();
    tick(*s);
  }
}

}  // namespace

SyncResult Engine::Sync(const std::vector<std::string>& models) {
  return runSync(*s_, models);
}

Result<SyncResult> Engine::SyncNow() {
  if (getSetting(*s_, "force_offline") == "1") return Error("offline mode is on");
  std::vector<std::string> models;
  {
    std::lock_guard lock(s_->autoMu);
    models = s_->syncModels;
  }
  SyncResult result = runSync(*s_, models);
  std::lock_guard lock(s_->autoMu);
  s_->lastSync = nowUnix();
  s_->lastErr.clear();
  return result;
}

void Engine::StartAutoSync(const std::vector<std::string>& models,
                           std::chrono::milliseconds interval) {
  if (interval < std::chrono::milliseconds(1)) interval = std::chrono::milliseconds(1);
  std::lock_guard lock(s_->autoMu);
  if (s_->stopAuto) return;
  auto stop = std::make_shared<StopSignal>();
  s_->stopAuto = stop;
  s_->syncModels = models;
  s_->workers.emplace_back(workerLoop, s_.get(), stop, interval);
}

void Engine::StopAutoSync() {
  std::lock_guard lock(s_->autoMu);
  if (!s_->stopAuto) return;
  s_->stopAuto->fire();
  s_->stopAuto.reset();
}

SyncStatus Engine::Status() {
  SyncStatus status;
  auto outbox = s_->db->queryInt("SELECT COUNT(*) FROM sync_outbox");
  auto [queued, rejected] = commandCounts(*s_);
  // The two switches are read before taking autoMu so that a busy store never holds it.
  status.forceOffline = getSetting(*s_, "force_offline") == "1";
  status.autoSync = getSetting(*s_, "auto_sync") != "0";
  status.pending = (outbox.ok() ? outbox.value : 0) + queued;
  status.queuedDocs = queued;
  status.rejectedDocs = rejected;
  std::lock_guard lock(s_->autoMu);
  status.reachable = s_->online;
  status.syncing = s_->syncingN > 0;
  if (s_->lastSync != 0) status.lastSync = localText(s_->lastSync);
  status.lastError = s_->lastErr;
  status.deviceId = s_->deviceID;
  status.tables = s_->syncModels;
  return status;
}

Error Engine::SetForceOffline(bool on) {
  if (Error err = setSetting(*s_, "force_offline", on ? "1" : "0")) return err;
  // Back online: catch up at once instead of at the next period; the outcome shows in the
  // status like a worker pass's.
  if (!on) return s_->catchUp->request();
  return {};
}

bool Engine::IsForceOffline() {
  return getSetting(*s_, "force_offline") == "1";
}

Error Engine::SetAutoSync(bool on) {
  return setSetting(*s_, "auto_sync", on ? "1" : "0");
}

bool Engine::IsAutoSyncEnabled() {
  return getSetting(*s_, "auto_sync") != "0";
}

bool Engine::Reachable() {
  return reachable(*s_);
}

Json toJson(const SyncResult& result) {
  Json out = {
      {"pushed", result.pushed}, {"pulled", result.pulled}, {"conflicts", result.conflicts}};
  if (!result.errors.empty()) out["errors"] = result.errors;
  out["started_at"] = result.startedAt;
  out["finished_at"] = result.finishedAt;
  return out;
}

Json toJson(const SyncStatus& status) {
  Json out = {{"reachable", status.reachable},       {"force_offline", status.forceOffline},
              {"auto_sync", status.autoSync},        {"syncing", status.syncing},
              {"pending", status.pending},           {"queued_docs", status.queuedDocs},
              {"rejected_docs", status.rejectedDocs}};
  if (!status.lastSync.empty()) out["last_sync"] = status.lastSync;
  if (!status.lastError.empty()) out["last_error"] = status.lastError;
  if (!status.deviceId.empty()) out["device_id"] = status.deviceId;
  if (!status.tables.empty()) out["tables"] = status.tables;
  return out;
}

}  // namespace corb::sync
