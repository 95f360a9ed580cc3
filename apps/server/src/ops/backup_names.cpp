/*
 * Turns a backup's time and kind into a file name and back, so a folder listing is enough to know
 * its backups. freeName builds names around a UTC stamp, parseName takes them apart, and
 * listFolder passes directory entries through parseName and sorts those that fit. The prefix, the
 * stamp layout and the kinds have to match on both sides, or new backups drop out of the list.
 */
#include "ops/backup_names.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "corb/timefmt.h"

namespace fs = std::filesystem;

namespace corb::server {

Json BackupInfo::json() const {
  return {{"name", name}, {"created_at", utcText(createdAt)}, {"kind", kind}, {"size", size}};
}

namespace backup {
namespace {

constexpr const char* kPrefix = "corbellane-";

// Cuts by fixed positions, so it depends on utcText's layout: the example below becomes
// 20250301-093000.
std::string stampOf(int64_t t) {
  std::string u = utcText(t);  // 2025-03-01T09:30:00Z
  return u.substr(0, 4) + u.substr(5, 2) + u.substr(8, 2) + "-" + u.substr(11, 2) +
         u.substr(14, 2) + u.substr(17, 2);
}

bool digits(const std::string& s, size_t from, size_t n) {
  if (from + n > s.size()) return false;
  for (size_t i = from; i < from + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

// "corbellane-20250301-093000-manual[-2].db" -> time, kind and order within the second.
std::optional<ParsedName> parseName(const std::string& name) {
  const std::string prefix = kPrefix;
  if (name.size() > 80 || name.rfind(prefix, 0) != 0) return std::nullopt;
  size_t p = prefix.size();
  // The prefix has 11 characters, so the date starts at 11, the time at 20 and the kind at 27. The
  // length test stands before the two dash tests, which index the name directly.
  if (!digits(name, p, 8) || name.size() < p + 16 || name[p + 8] != '-' ||
      !digits(name, p + 9, 6) || name[p + 15] != '-') {
    return std::nullopt;
  }
  if (name.size() < 3 || name.compare(name.size() - 3, 3, ".db") != 0) return std::nullopt;
  // The dash at index 26 cannot be part of ".db", so the name has at least 30 characters by now
  // and this length cannot wrap below zero.
  std::string rest = name.substr(p + 16, name.size() - 3 - (p + 16));
  std::string kind;
  for (const char* k : {"pre-restore", "scheduled", "manual"}) {
    if (rest.rfind(k, 0) == 0) {
      kind = k;
      break;
    }
  }
  if (kind.empty()) return std::nullopt;
  std::string suffix = rest.substr(kind.size());
  int order = 1;
  if (!suffix.empty()) {
    // One to three digits after the dash, which covers the 2 to 999 that freeName hands out.
    if (suffix[0] != '-' || suffix.size() < 2 || suffix.size() > 4 ||
        !digits(suffix, 1, suffix.size() - 1)) {
      return std::nullopt;
    }
    order = std::atoi(suffix.c_str() + 1);
  }
  std::string d = name.substr(p, 8), t = name.substr(p + 9, 6);
  auto when = parseRfc3339(d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + "T" +
                           t.substr(0, 2) + ":" + t.substr(2, 2) + ":" + t.substr(4, 2) + "Z");
  if (!when) return std::nullopt;
  return ParsedName{*when, kind, order};
}

std::vector<BackupInfo> listFolder(const std::string& dir) {
  std::vector<std::pair<BackupInfo, int>> found;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {};
  for (const auto& entry : it) {
    std::error_code fe;
    // is_regular_file follows links, so links need their own test.
    if (!entry.is_regular_file(fe) || entry.is_symlink(fe)) continue;
    std::string name = entry.path().filename().string();
    auto parsed = parseName(name);
    if (!parsed) continue;
    auto size = entry.file_size(fe);
    if (fe) continue;
    found.push_back(
        {{name, parsed->time, parsed->kind, static_cast<int64_t>(size)}, parsed->order});
  }
  // Newest first; within one second, the later copy first.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first.createdAt != b.first.createdAt) return a.first.createdAt > b.first.createdAt;
    // Compared as numbers: "-10" ranks above "-2", which a comparison of names would turn round.
    if (a.second != b.second) return a.second > b.second;
    return a.first.name > b.first.name;
  });
  std::vector<BackupInfo> out;
  for (auto& f : found) out.push_back(std::move(f.first));
  return out;
}

// A name that is free in the folder, for a backup taken at `now`.
std::string freeName(const std::string& dir, int64_t now, const std::string& kind) {
  std::string base = std::string(kPrefix) + stampOf(now) + "-" + kind;
  for (int n = 1; n < 1000; ++n) {
    std::string name = base + (n == 1 ? "" : "-" + std::to_string(n)) + ".db";
    std::error_code ec;
    // The hidden partial name counts as taken too, so a copy still being written keeps its name.
    if (!fs::exists(dir + "/" + name, ec) && !fs::exists(dir + "/." + name + ".partial", ec)) {
      return name;
    }
  }
  throw std::runtime_error("too many backups in the same second");
}

}  // namespace backup
}  // namespace corb::server
