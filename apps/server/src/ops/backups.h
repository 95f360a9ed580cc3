// File backups of the books: consistent copies taken with SQLite's online backup while the
// server runs, into the default or a chosen folder; a schedule with catch-up after downtime;
// retention of the latest scheduled copies (manual and pre-restore copies are never deleted);
// restores staged now and applied at the next start, after a copy of the current books.
//
// Settings and the schedule's state live in backups.json beside the books, not in them, so a
// restore does not roll them back. A staged restore is restore.json.
//
// backups.cpp: the folder, its listing, settings, taking and deleting copies;
// backup_schedule.cpp: the schedule and retention; backup_restore.cpp: staging and applying
// restores; backup_copy.*: the files themselves; backup_names.*: their names;
// backup_state.*: backups.json.
#pragma once

#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "corb/json.h"
#include "corb/sqlite.h"
#include "ops/audit.h"
#include "ops/backup_names.h"
#include "ops/backup_state.h"
#include "ops/clock.h"
#include "ops/jobs.h"
#include "ops/notify.h"

namespace corb::server {

// What happened to a staged restore at start.
struct RestoreOutcome {
  bool attempted = false;
  bool ok = false;
  std::string name;        // the backup restored
  std::string preRestore;  // the copy of the books taken just before
  std::string error;
};

class Backups {
 public:
  struct Parts {
    sql::Db& db;
    std::mutex& writeMu;  // the lock every writer of the books queues on
    const Clock& clock;
    JobQueue& jobs;  // scheduled backups run here
    const notify::Sender& notifier;
    std::string dataDir;
    int64_t retrySeconds = 120;  // a failed scheduled backup is tried once more after this
  };
  explicit Backups(Parts parts);

  // Before the books are opened: replaces them with a staged backup, after copying them.
  static RestoreOutcome applyStagedRestore(const std::string& dataDir, int64_t now);
  // After the books are opened: reports a restore applied at start (activity, notification).
  void reportRestore(const RestoreOutcome& outcome);

  Json overview();
  BackupSettings settings();
  // Checks and stores new settings; field problems under "dir", "keep", "every_hours",
  // "enabled" (422).
  void saveSettings(const Json& body);

  std::string defaultDir() const;
  std::string folder();  // the folder in use
  std::string databaseFile() const;

  // Takes a backup now (on the calling thread; callers run it as a job).
  BackupInfo take(const std::string& kind);
  std::vector<BackupInfo> list();
  // The path of a backup in the folder in use; nullopt for names that are not backups.
  std::optional<std::string> pathOf(const std::string& name);
  // Deletes a backup; refuses the one a staged restore waits for.
  void remove(const std::string& name);

  // Checks the backup, copies the current books (pre-restore) and stages the restore.
  Json stageRestore(const std::string& name, const std::string& userId);
  bool cancelRestore();
  bool restoreStaged() const;

  // Starts the scheduled backup as a job when one is due (also the catch-up after downtime);
  // nullopt when none is due or one is running.
  std::optional<std::future<void>> startScheduledIfDue();
  int64_t nextDueAt();         // 0 when switched off
  std::string scheduleText();  // "every 24h" or "off"

  // Backup names: the only file names the backup routes accept.
  static bool validName(const std::string& name);

 private:
  using State = backup::State;
  State load() const;
  void save(const State& s) const;
  std::string folderOf(const State& s) const;
  int64_t nextDueLocked(const State& s);
  void applyRetention(int64_t keep);
  void finishScheduled(bool ok, const std::string& error);
  void logActivity(const audit::Entry& e);

  sql::Db& db_;
  std::mutex& writeMu_;
  const Clock& clock_;
  JobQueue& jobs_;
  const notify::Sender& notifier_;
  std::string dataDir_;
  int64_t retrySeconds_;
  mutable std::mutex mu_;  // state file, restore marker
  std::mutex runMu_;       // one backup written at a time
  bool scheduledRunning_ = false;
};

}  // namespace corb::server
