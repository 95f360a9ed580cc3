// Backup file names, "corbellane-YYYYMMDD-HHMMSS-KIND[-N].db" (UTC; KIND manual, scheduled or
// pre-restore): the name gives a backup's time and kind, and only names of that exact form are
// backups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corb/json.h"

namespace corb::server {

struct BackupInfo {
  std::string name;
  int64_t createdAt = 0;
  std::string kind;  // manual, scheduled, pre-restore
  int64_t size = 0;
  Json json() const;
};

namespace backup {

struct ParsedName {
  int64_t time;
  std::string kind;
  int order;  // 1, or the number after the kind for later backups of the same second
};

// "corbellane-20250301-093000-manual[-2].db" -> time, kind and order within the second.
std::optional<ParsedName> parseName(const std::string& name);

// The backups in a folder (regular files with backup names, not links), newest first.
std::vector<BackupInfo> listFolder(const std::string& dir);

// A name that is free in the folder, for a backup taken at `now`.
std::string freeName(const std::string& dir, int64_t now, const std::string& kind);

}  // namespace backup
}  // namespace corb::server
