// The files beside the books that steer backups: backups.json (settings and the schedule's
// state) and restore.json (a staged restore). They live outside the books, so a restore does
// not roll them back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "corb/json.h"

namespace corb::server {

struct BackupSettings {
  bool enabled = true;
  std::string dir;  // "" for the default folder
  int64_t everyHours = 24;
  int64_t keep = 14;
};

namespace backup {

constexpr const char* kStateFile = "backups.json";
constexpr const char* kRestoreFile = "restore.json";
// The settings and the staged restore hold no secret; the data folder itself is private.
constexpr mode_t kStateFileMode = 0644;

struct State {
  BackupSettings settings;
  std::string lastStatus = "never";  // never, running, ok, failed
  int64_t lastAttemptAt = 0;
  std::string lastError;
  int64_t since = 0;  // first start; the schedule counts from it until a backup exists
};

// The state in dataDir's backups.json; the defaults when there is none or it cannot be read.
State loadState(const std::string& dataDir);
void saveState(const std::string& dataDir, const State& s);

Json settingsJson(const BackupSettings& s);
// Settings as stored; values out of range keep their defaults.
BackupSettings settingsFrom(const Json& j);

}  // namespace backup
}  // namespace corb::server
