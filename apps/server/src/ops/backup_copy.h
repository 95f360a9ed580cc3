// Backup files: copies of the books taken with SQLite's online backup, holding the data folder's
// other files (every upload and the server key) in a table of the same file, checked and flushed
// before they are named; and the way back, a backup copied into the books with its files put
// back in place.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;

namespace corb::server::backup {

// Copies an open database into `dir` (created when missing) as a backup of `kind`, written
// under a hidden name and renamed when complete; returns its name.
std::string writeBackup(sqlite3* src, const std::string& dataDir, const std::string& dir,
                        int64_t now, const std::string& kind);

// Why a file is not a backup the server can restore (a sound SQLite file of this server's
// books, not newer than this program); "" when it is one.
std::string problemWithBackup(const std::string& path);

// Replaces the books of dataDir with the backup at `path`, in one write transaction, after a
// pre-restore copy of them into copiesDir, and puts the backup's files back. Before the server
// opens the books. Returns the pre-restore copy's name; throws when the restore fails.
std::string replaceBooks(const std::string& dataDir, const std::string& path,
                         const std::string& copiesDir, int64_t now);

// A small file's bytes; nullopt when it cannot be read.
std::optional<std::string> readFile(const std::string& path);
// Writes a small file so that it is either the old or the new one after a crash.
void writeFileAtomically(const std::string& path, const std::string& bytes, mode_t mode);

}  // namespace corb::server::backup
