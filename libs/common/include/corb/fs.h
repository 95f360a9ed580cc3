// Files and folders as every program here writes them: the system's reason for a failure as
// text, folders made with their parents, and files written whole.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "corb/error.h"

namespace corb::files {

// The C library's text for an errno value with its first letter lower-cased, so it reads like
// the rest of the program's messages: "permission denied".
std::string errnoText(int err);

// The C library's text exactly as it gives it: "Permission denied". For messages that have
// always shown it that way.
std::string errnoTextAsIs(int err);

// The kind of failure an errno value stands for: a missing file or folder (ENOENT) is NotFound, a
// file held by another process Busy, a bad argument Invalid, and everything else IO.
ErrorCode errnoCode(int err);

// What went wrong in a file operation: the system call, the path it was given and errno.
// Callers that keep their own wording take the parts; the others take error().
struct [[nodiscard]] Failure {
  int err = 0;  // 0: nothing failed
  std::string op;
  std::string path;

  explicit operator bool() const { return err != 0; }
  // "mkdir /a/b: not a directory"
  Error error() const;
};

// Makes the folder and every missing parent with `mode` (less the umask). A folder that is
// already there is left as it is, whatever its permissions; anything else in the way fails
// with ENOTDIR. An empty path names no folder and fails with ENOENT.
Failure makeFolders(const std::string& dir, mode_t mode);

// Writes the file in place: created with `mode` (less the umask) when missing, truncated when
// present. A reader may see it half written; use writeFileSafely for files the program reads
// back. With `mustBeNew`, a file that is already there is never touched (EEXIST).
Failure writeFile(const std::string& path, std::string_view bytes, mode_t mode,
                  bool mustBeNew = false);

// Replaces the file as one step: the bytes go to a new file beside it, which is given exactly
// `mode`, flushed to the disk and renamed over the path, so after a crash the path holds
// either the old or the new content, never a mix. A link at the path is replaced, not followed.
Failure writeFileSafely(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace corb::files
