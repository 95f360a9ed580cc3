/*
 * Keeps the backup settings and the last run's outcome together in one JSON file in the data
 * folder. A change is made by loading the state, editing it and saving it whole; nothing here
 * locks, so callers must hold their own lock across those steps.
 */
#include "ops/backup_state.h"

#include "ops/backup_copy.h"
#include "values.h"

namespace corb::server::backup {

Json settingsJson(const BackupSettings& s) {
  return {{"enabled", s.enabled}, {"dir", s.dir}, {"every_hours", s.everyHours}, {"keep", s.keep}};
}

BackupSettings settingsFrom(const Json& j) {
  BackupSettings s;
  if (!j.is_object()) return s;
  if (j.contains("enabled") && j["enabled"].is_boolean()) s.enabled = j["enabled"];
  if (j.contains("dir") && j["dir"].is_string()) s.dir = j["dir"];
  // A number out of range is ignored, not clamped: 9000 hours leaves the default period in place.
  if (auto v = optInt(j, "every_hours"); v && *v >= 1 && *v <= 8760) s.everyHours = *v;
  if (auto v = optInt(j, "keep"); v && *v >= 1 && *v <= 365) s.keep = *v;
  return s;
}

State loadState(const std::string& dataDir) {
  State s;
  auto bytes = readFile(dataDir + "/" + kStateFile);
  // A missing or unparsable file gives the default state, so a first start needs no setup.
  if (!bytes) return s;
  auto j = parseJson(*bytes);
  if (!j || !j->is_object()) return s;
  s.settings = settingsFrom(j->value("settings", Json::object()));
  s.lastStatus = j->value("last_status", std::string("never"));
  s.lastAttemptAt = j->value("last_attempt_at", int64_t(0));
  s.lastError = j->value("last_error", std::string());
  s.since = j->value("since", int64_t(0));
  return s;
}

void saveState(const std::string& dataDir, const State& s) {
  Json j = {{"settings", settingsJson(s.settings)},
            {"last_status", s.lastStatus},
            {"last_attempt_at", s.lastAttemptAt},
            {"last_error", s.lastError},
            {"since", s.since}};
  writeFileAtomically(dataDir + "/" + kStateFile, j.dump(2) + "\n", kStateFileMode);
}

}  // namespace corb::server::backup
