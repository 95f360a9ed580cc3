// The sync cycle (pull, push, flush, pull again), its status, the two switches and the
// auto-sync worker.
#include <algorithm>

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

void StopSignal::wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  cv_.notify_all();
}

StopSignal::Woke StopSignal::waitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, deadline, [&] { return fired_ || woken_; });
  if (fired_) return Woke::Stopped;
  if (woken_) {
    woken_ = false;
    return Woke::Asked;
  }
  return Woke::Deadline;
}

std::chrono::seconds backoffDelay(int64_t failedPasses) {
  constexpr std::chrono::seconds kFirst{5};
  constexpr std::chrono::seconds kLongest{300};
  if (failedPasses <= 0) return std::chrono::seconds(0);
  std::chrono::seconds delay = kFirst;
  for (int64_t n = 1; n < failedPasses && delay < kLongest; ++n) delay *= 2;
  return std::min(delay, kLongest);
}

namespace {

constexpr const char* kUnreachable = "server not reachable";

void clearBackoff(State& s) {
  s.failedPasses = 0;
  s.nextAttempt = 0;
}

// A failed pass of the worker: the next one waits, longer after each failure in a row.
void backOff(State& s) {
  std::lock_guard lock(s.autoMu);
  ++s.failedPasses;
  auto delay = backoffDelay(s.failedPasses);
  s.nextAttempt = nowUnix() + delay.count();
  s.nextAttemptAt = std::chrono::steady_clock::now() + delay;
}

// Whether the engine waits for the user to sign in again. A new access token (the user signed
// in, or the interface renewed the session) ends the wait.
bool waitingForSignIn(State& s) {
  std::optional<std::string> refused;
  {
    std::lock_guard lock(s.autoMu);
    refused = s.refusedToken;
  }
  if (!refused) return false;
  auto token = s.getToken ? s.getToken() : Result<std::string>(std::string());
  if (!token.ok() || token.value == *refused) return true;
  std::lock_guard lock(s.autoMu);
  if (s.refusedToken == refused) s.refusedToken.reset();
  return false;
}

}  // namespace

void finishRun(State& s, std::vector<std::string> failures) {
  std::lock_guard lock(s.autoMu);
  s.lastRunFailed = !failures.empty();
  s.lastErrors = std::move(failures);
  if (!s.lastRunFailed) clearBackoff(s);  // the server works again, whoever ran
}

SyncResult runSync(State& s, const std::vector<std::string>& models, bool* failedRun) {
  SyncingRun run(s);
  SyncResult result;
  std::vector<std::string> failures;
  auto failed = [&](std::string text, const Error& err) {
    // The server refusing a table to this user's role is its answer, not a fault of the run.
    if (!isForbidden(err)) failures.push_back(text);
    result.errors.push_back(std::move(text));
  };
  result.startedAt = localText(nowUnix());
  for (const std::string& model : models) {
    auto pulled = pullToEnd(s, model);
    result.pulled += pulled.value;
    if (pulled.err) failed("pull " + model + ": " + pulled.err.message(), pulled.err);
  }
  auto pushed = push(s);
  result.pushed = pushed.value.pushed;
  result.conflicts = pushed.value.conflicts;
  if (pushed.err) failed("push: " + pushed.err.message(), pushed.err);

  auto flushed = flushAndRefresh(s, models);
  if (flushed.err) {
    failed("documents: " + flushed.err.message(), flushed.err);
  } else {
    result.pushed += flushed.value.applied;
    if (flushed.value.rejected > 0) {
      result.errors.push_back(std::to_string(flushed.value.rejected) +
                              " queued document change(s) were rejected; see Queued documents");
    }
  }
  result.finishedAt = localText(nowUnix());
  if (failedRun) *failedRun = !failures.empty();
  finishRun(s, std::move(failures));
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
  if (getSetting(s, "force_offline") == "1") return;
  if (!up) {
    finishRun(s, {kUnreachable});
    backOff(s);
    return;
  }
  // Every request would only meet the same refusal; the user has to sign in first.
  if (waitingForSignIn(s)) return;
  Error err;
  bool failed = false;
  if (getSetting(s, "auto_sync") == "0") {
    err = pullAll(s, models);
    finishRun(s, err ? std::vector<std::string>{err.message()} : std::vector<std::string>{});
    failed = bool(err);
  } else {
    // Counts as a sync for last_sync; its failures show in last_run_failed and last_errors.
    (void)runSync(s, models, &failed);
  }
  if (failed) backOff(s);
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
// pass starts the next pass as soon as it ends; further missed periods are dropped. After a
// failed pass the next one waits for the back-off deadline instead; a wake runs one at once.
void workerLoop(State* s, std::shared_ptr<StopSignal> stop, std::chrono::milliseconds interval) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point origin = Clock::now();
  Clock::time_point passStart = origin;
  if (stop->fired()) return;  // stopped before it began
  tick(*s);
  while (true) {
    auto periods = (passStart - origin) / interval + 1;
    Clock::time_point deadline = origin + periods * interval;
    {
      std::lock_guard lock(s->autoMu);
      if (s->failedPasses > 0) deadline = s->nextAttemptAt;
    }
    if (stop->waitUntil(deadline) == StopSignal::Woke::Stopped) return;
    passStart = Clock::now();
    tick(*s);
  }
}

}  // namespace

namespace {

// Asks the worker for a pass at once; one asked for during a pass runs right after it. Without
// a worker (automatic sync never started) there is nothing to wake.
void wakeWorker(State& s) {
  std::shared_ptr<StopSignal> worker;
  {
    std::lock_guard lock(s.autoMu);
    worker = s.stopAuto;
  }
  if (worker) worker->wake();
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

void Engine::SignedIn() {
  {
    std::lock_guard lock(s_->autoMu);
    s_->refusedToken.reset();
    clearBackoff(*s_);
  }
  wakeWorker(*s_);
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
  auto refused = s_->db->queryInt(
      "SELECT COUNT(*) FROM sync_outbox WHERE refused_msg <> '' AND has_conflict = 0");
  auto [queued, rejected] = commandCounts(*s_);
  // The two switches are read before taking autoMu so that a busy store never holds it.
  status.forceOffline = getSetting(*s_, "force_offline") == "1";
  status.autoSync = getSetting(*s_, "auto_sync") != "0";
  status.pending = (outbox.ok() ? outbox.value : 0) + queued;
  status.queuedDocs = queued;
  status.rejectedDocs = rejected;
  status.refused = refused.ok() ? refused.value : 0;
  // Read before taking the lock it takes itself: a token stored since the refusal (the
  // interface renewed the session, or the user signed in) ends the wait at once, not at the
  // worker's next pass.
  status.needsSignIn = waitingForSignIn(*s_);
  std::lock_guard lock(s_->autoMu);
  status.reachable = s_->online;
  status.syncing = s_->syncingN > 0;
  if (s_->lastSync != 0) status.lastSync = localText(s_->lastSync);
  status.lastError = s_->lastErr;
  status.deviceId = s_->deviceID;
  status.tables = s_->syncModels;
  status.lastRunFailed = s_->lastRunFailed;
  status.lastErrors = s_->lastErrors;
  for (const std::string& model : s_->syncModels) {
    if (!s_->pulledModels.contains(model)) status.neverPulled.push_back(model);
  }
  if (!status.neverPulled.empty()) {
    status.downloaded = s_->downloaded;
    if (!s_->downloadTotals.empty()) {
      int64_t total = 0;
      for (const auto& [model, n] : s_->downloadTotals) total += n;
      status.downloadTotal = total;
    }
  }
  if (s_->failedPasses > 0) status.nextAttempt = localText(s_->nextAttempt);
  return status;
}

Error Engine::SetForceOffline(bool on) {
  if (Error err = setSetting(*s_, "force_offline", on ? "1" : "0")) return err;
  // Back online: the worker catches up at once instead of at the next period, under its own
  // rule for what may run (offline mode, automatic sync, a reachable server, the back-off).
  if (!on) wakeWorker(*s_);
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
  out["refused"] = status.refused;
  out["last_run_failed"] = status.lastRunFailed;
  if (!status.lastErrors.empty()) out["last_errors"] = status.lastErrors;
  out["needs_sign_in"] = status.needsSignIn;
  if (!status.neverPulled.empty()) {
    out["never_pulled"] = status.neverPulled;
    out["downloaded"] = status.downloaded;
    if (status.downloadTotal) out["download_total"] = *status.downloadTotal;
  }
  if (!status.nextAttempt.empty()) out["next_attempt"] = status.nextAttempt;
  return out;
}

}  // namespace corb::sync
