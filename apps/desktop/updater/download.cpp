// Installer download: one streaming pass into a private partial file and through SHA-256,
// bounded in size, redirects checked one by one, renamed into place only when verified.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "corb/fs.h"
#include "corb/strings.h"
#include "updater/client.h"

namespace corb::updater {
namespace {

// "open /tmp/x: permission denied": the operation, the path and the system's reason.
Error systemError(const std::string& op, const std::string& path, int err) {
  return files::Failure{err, op, path}.error();
}

// The download folder must be the user's own: a folder another user made (or a link to one) in
// a shared temporary folder would let that user swap the installer after it was verified.
Error makePrivateFolder(const std::string& path) {
  if (path.find('\0') != std::string::npos) return systemError("mkdir", path, EINVAL);
  // Owner-only from the start: there is no moment in which another user could enter.
  if (files::Failure f = files::makeFolders(path, 0700)) return f.error();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return systemError("lstat", path, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return Error(path + " is not a private folder of this user");
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
    return systemError("chmod", path, errno);
  return {};
}

// Holds the download folder's lock: two downloads of the same name (two windows, two clicks)
// would otherwise write into one partial file and rename each other's unverified bytes into
// place.
class FolderLock {
 public:
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  Error acquire(const std::string& folder) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return systemError("open", folder, errno);
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) return systemError("flock", folder, errno);
    }
    return {};
  }

 private:
  int fd_ = -1;
};

std::string hex(const unsigned char* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// The partial file being written: the descriptor, the running digest and the count.
class PartialFile {
 public:
  explicit PartialFile(std::string path) : path_(std::move(path)) {}
  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  Error create() {
    if (path_.find('\0') != std::string::npos) return systemError("open", path_, EINVAL);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return systemError("open", path_, errno);
    digest_.reset(EVP_MD_CTX_new());
    if (!digest_ || EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr) != 1)
      return Error("sha256: cannot start the digest");
    return {};
  }
  bool isOpen() const { return fd_ >= 0; }

  Error write(std::string_view bytes) {
    EVP_DigestUpdate(digest_.get(), bytes.data(), bytes.size());
    written_ += static_cast<int64_t>(bytes.size());
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return systemError("write", path_, errno);
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Error close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return systemError("close", path_, errno);
    return {};
  }

  std::string digestHex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(digest_.get(), md, &len);
    return hex(md, len);
  }

  int64_t written() const { return written_; }
  const std::string& path() const { return path_; }
  void remove() { ::unlink(path_.c_str()); }

 private:
  std::string path_;
  int fd_ = -1;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest_{nullptr, EVP_MD_CTX_free};
  int64_t written_ = 0;
};

}  // namespace

std::string installerFileName(const std::string& decodedPath, const std::string& version) {
  // The last segment, trailing "/" ignored ("/" alone stays "/", nothing at all gives ".").
  std::string name = decodedPath;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (name.empty()) name = ".";
  if (name != "/") name = name.substr(name.find_last_of('/') + 1);
  // ".." would name the folder above the download folder.
  if (name.empty() || name == "." || name == ".." || name == "/" ||
      name.find_first_of("\\:") != std::string::npos) {
    name = "corbellane-setup-" + version + ".exe";
  }
  return name.substr(name.find_last_of('/') + 1);
}

std::string defaultDownloadFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/corbellane-update";
}

Error Client::redirectPolicy(std::string_view next, int requestsSoFar) const {
  if (requestsSoFar >= 5) return Error("too many redirects");
  if (auto address = checkURL(next); !address.ok()) return address.err;
  return {};
}

Result<std::string> Client::Download(const Context& ctx, const Info* info,
                                     const std::string& folder) const {
  if (!info || !info->manifest || !info->Available) return Error("there is no update to download");
  const Manifest& manifest = *info->manifest;
  auto address = checkURL(manifest.url);
  if (!address.ok()) return address.err;
  std::string finalPath = folder + "/" + installerFileName(address.value.path, manifest.version);
  if (Error err = makePrivateFolder(folder)) return err;
  FolderLock lock;
  if (Error err = lock.acquire(folder)) return err;

  http::Client http(http::ClientOptions{.caFile = testing.caFile});
  PartialFile partial(finalPath + ".part");
  const int64_t limit = testing.maxInstallerBytes;
  long refusedStatus = 0;
  Error createError, writeError;
  bool tooLarge = false;

  http::Request request{.method = "GET", .url = manifest.url, .followRedirects = false};
  request.stallTimeout = testing.stallLimit;
  request.onHeaders = [&](long status, const http::Headers&) {
    if (isRedirectStatus(status)) return true;  // its small body is dropped below
    if (status != 200) {
      refusedStatus = status;
      return false;
    }
    createError = partial.create();
    return !createError;
  };
  request.onBody = [&](std::string_view piece) {
    if (!partial.isOpen()) return true;  // the body of a redirect answer
    int64_t room = limit - partial.written();
    if (static_cast<int64_t>(piece.size()) > room) {
      tooLarge = true;
      piece = piece.substr(0, static_cast<size_t>(room));
    }
    writeError = partial.write(piece);
    return !writeError && !tooLarge;
  };

  // Redirects are followed here, one at a time, so that each target is checked first.
  int requests = 0;
  Result<http::Response> sent;
  for (;;) {
    if (ctx.deadline) {
      request.timeout = std::max(std::chrono::milliseconds(1),
                                 std::chrono::duration_cast<std::chrono::milliseconds>(
                                     *ctx.deadline - std::chrono::steady_clock::now()));
    }
    sent = http.send(request);
    ++requests;
    if (!sent.ok() || partial.isOpen() || !isRedirectStatus(sent.value.status) ||
        sent.value.redirectUrl.empty()) {
      break;
    }
    const std::string& next = sent.value.redirectUrl;
    if (Error refusal = redirectPolicy(next, requests)) {
      return Error("could not download the update: Get \"" + next + "\": " + refusal.message());
    }
    request.url = next;
  }

  if (!partial.isOpen()) {
    if (refusedStatus != 0)
      return Error("the update server answered " + std::to_string(refusedStatus));
    if (createError) return createError;
    if (!sent.ok()) return sent.err.wrap("could not download the update: ");
    return Error("the update server answered " + std::to_string(sent.value.status));
  }

  Error copyError = writeError;
  if (!copyError && !tooLarge && !sent.ok()) copyError = sent.err;
  Error closeError = partial.close();
  Error outcome = copyError    ? copyError
                  : closeError ? closeError
                  : tooLarge   ? Error("the installer is larger than allowed")
                               : Error();
  if (outcome) {
    partial.remove();
    return outcome.wrap("the download did not finish: ");
  }

  bool digestMatches = toLowerAscii(trimSpace(manifest.sha256)) == partial.digestHex();
  bool sizeMatches = manifest.size < 1 || partial.written() == manifest.size;
  if (!digestMatches || !sizeMatches) {
    partial.remove();
    return Error("the downloaded installer does not match its checksum and was deleted");
  }

  // Verified: the installer may now be run by its owner.
  if (::chmod(partial.path().c_str(), 0700) != 0) {
    Error err = systemError("chmod", partial.path(), errno);
    partial.remove();
    return err;
  }
  ::unlink(finalPath.c_str());
  if (::rename(partial.path().c_str(), finalPath.c_str()) != 0) {
    Error err = systemError("rename", partial.path() + " " + finalPath, errno);
    partial.remove();
    return err;
  }
  return finalPath;
}

}  // namespace corb::updater
