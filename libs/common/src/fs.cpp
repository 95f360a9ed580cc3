#include "corb/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corb::files {
namespace {

Failure failed(const char* op, const std::string& path, int err) {
  return Failure{err, op, path};
}

// The folder a path lives in: "" for a bare name, "/" for a name at the root. Repeated
// slashes before the name ("a//b") belong to the separator, not to the folder.
std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  size_t end = slash;
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return "/";
  return path.substr(0, end);
}

Failure writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("write", path, errno);
    bytes.remove_prefix(size_t(n));
  }
  return {};
}

}  // namespace

std::string errnoText(int err) {
  std::string text = errnoTextAsIs(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
  return text;
}

std::string errnoTextAsIs(int err) {
  return std::strerror(err);
}

ErrorCode errnoCode(int err) {
  switch (err) {
    case ENOENT:
      return ErrorCode::NotFound;
    case EBUSY:
    case EAGAIN:
    case ETXTBSY:
      return ErrorCode::Busy;
    case EINVAL:
    case ENAMETOOLONG:
      return ErrorCode::Invalid;
    default:
      return ErrorCode::IO;
  }
}

Error Failure::error() const {
  return Error(errnoCode(err), op + " " + path + ": " + errnoText(err));
}

Failure makeFolders(const std::string& dir, mode_t mode) {
  struct stat st {};
  if (!dir.empty() && ::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return failed("mkdir", dir, ENOTDIR);
  }
  std::string parent = folderOf(dir);
  if (!parent.empty() && parent != dir) {
    if (Failure f = makeFolders(parent, mode)) return f;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have made it between the look and the mkdir.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return failed("mkdir", dir, err);
  }
  return {};
}

Failure writeFile(const std::string& path, std::string_view bytes, mode_t mode, bool mustBeNew) {
  if (path.find('\0') != std::string::npos) return failed("open", path, EINVAL);
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mustBeNew ? O_EXCL : O_TRUNC);
  int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) return failed("open", path, errno);
  if (Failure f = writeAll(fd, bytes, path)) {
    ::close(fd);
    return f;
  }
  if (::close(fd) != 0) return failed("close", path, errno);
  return {};
}

Failure writeFileSafely(const std::string& path, std::string_view bytes, mode_t mode) {
  if (path.empty() || path.find('\0') != std::string::npos) return failed("open", path, EINVAL);
  // A name of its own for each writer, so two writers of one path never share a partial file.
  std::string tmp = path + ".tmpXXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return failed("open", tmp, errno);
  auto abandon = [&](Failure f) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return f;
  };
  if (Failure f = writeAll(fd, bytes, tmp)) return abandon(f);
  // Exactly the mode asked for, whatever the umask says.
  if (::fchmod(fd, mode) != 0) return abandon(failed("chmod", tmp, errno));
  if (::fsync(fd) != 0) return abandon(failed("fsync", tmp, errno));
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return failed("close", tmp, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return failed("rename", path, err);
  }
  // The new name is durable once its folder is flushed too. The file is already in place and
  // complete, so a folder that cannot be flushed (one we may not open for reading) does not
  // turn this write into a failure: the worst a crash can then do is bring back the old file.
  std::string folder = folderOf(path);
  int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    (void)::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}

}  // namespace corb::files
