// The backup schedule (the catch-up after downtime, one retry, then an hour's wait) and the
// retention of scheduled copies.
#include "ops/backups.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "corb/timefmt.h"

namespace fs = std::filesystem;

namespace corb::server {

// Call with mu_ held; 0 means the schedule is off. The time counts from the newest scheduled file
// or from since, whichever is later. With a 24-hour period and a last copy on Monday at 10:00, the
// next is due on Tuesday at 10:00; a server started on Wednesday finds it overdue and runs it at
// once.
int64_t Backups::nextDueLocked(const State& s) {
  if (!s.settings.enabled) return 0;
  int64_t every = s.settings.everyHours * 3600;
  int64_t base = s.since;
  for (const auto& b : backup::listFolder(folderOf(s))) {
    if (b.kind == "scheduled") {
      base = std::max(base, b.createdAt);
      break;  // newest first
    }
  }
  int64_t due = base + every;
  // After a failure the next try waits an hour (or the period, when shorter), not a whole day.
  if (s.lastStatus == "failed")
    due = std::max(due, s.lastAttemptAt + std::min<int64_t>(every, 3600));
  return due;
}

int64_t Backups::nextDueAt() {
  std::lock_guard lock(mu_);
  return nextDueLocked(load());
}

std::string Backups::scheduleText() {
  BackupSettings s = settings();
  if (!s.enabled) return "off";
  return "every " + std::to_string(s.everyHours) + "h";
}

// Takes writeMu_, not mu_. A failed write is only logged, so it cannot turn a finished backup into
// a failed one.
void Backups::logActivity(const audit::Entry& e) {
  std::lock_guard lock(writeMu_);
  Error err = db_.withConn([&](sql::Conn& c) { return audit::write(c, e, clock_.now()); });
  if (err) {
    std::fprintf(stderr, "%s activity not stored: %s\n", localLogStamp(nowUnix()).c_str(),
                 err.message().c_str());
  }
}

void Backups::finishScheduled(bool ok, const std::string& error) {
  std::lock_guard lock(mu_);
  // Loaded afresh, so settings changed while the copy was running are not overwritten with old
  // ones.
  State s = load();
  s.lastStatus = ok ? "ok" : "failed";
  s.lastError = ok ? "" : error;
  save(s);
  scheduledRunning_ = false;
}

std::optional<std::future<void>> Backups::startScheduledIfDue() {
  int64_t keep = 0;
  {
    std::lock_guard lock(mu_);
    if (scheduledRunning_) return std::nullopt;
    State s = load();
    int64_t due = nextDueLocked(s);
    // Zero needs its own test, since as a time it would be long past and start a backup.
    if (due == 0 || clock_.now() < due) return std::nullopt;
    // Set under the same lock as the due test, so two callers cannot both start a run. It stays
    // set through the retry, until finishScheduled clears it.
    scheduledRunning_ = true;
    s.lastStatus = "running";
    s.lastAttemptAt = clock_.now();
    save(s);
    keep = s.settings.keep;
  }
  JobQueue::Options opts;
  opts.attempts = 2;
  opts.retryDelay = std::chrono::seconds(retrySeconds_);
  opts.onFailure = [this](const std::string& error) {
    finishScheduled(false, error);
    std::string text = "The scheduled backup could not be written: " + error;
    logActivity({"", "backups.failed", text, "critical", "", "backups", ""});
    notifier_.toHolders("backups.view", {"backups:scheduled-failed", "Scheduled backup failed",
                                         text, "high", "backups"});
  };
  return jobs_.submit(
      "backup",
      [this, keep] {
        {
          std::lock_guard lock(mu_);
          State s = load();
          // Stamped again on each attempt, so the wait after a failure counts from the last try
          // and not the first.
          s.lastAttemptAt = clock_.now();
          save(s);
        }
        BackupInfo b = take("scheduled");
        // Old copies go only after the new one is complete; when take throws, nothing is deleted.
        applyRetention(keep);
        finishScheduled(true, "");
        logActivity({"", "backups.scheduled", "Scheduled backup saved as " + b.name, "info", "",
                     "backups", b.name});
      },
      opts);
}

void Backups::applyRetention(int64_t keep) {
  std::string dir = folder();
  int64_t kept = 0;
  for (const auto& b : backup::listFolder(dir)) {
    if (b.kind != "scheduled") continue;  // manual and pre-restore copies are never deleted
    // Relies on listFolder's order, newest first: with keep at 2 and copies from Monday, Tuesday
    // and Wednesday, Monday's is removed.
    if (++kept <= keep) continue;
    std::error_code ec;
    fs::remove(dir + "/" + b.name, ec);
    if (ec) {
      std::fprintf(stderr, "%s cannot delete old backup %s: %s\n", localLogStamp(nowUnix()).c_str(),
                   b.name.c_str(), ec.message().c_str());
    }
  }
}

}  // namespace corb::server
