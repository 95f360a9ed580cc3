// The encrypted file store: one file per key, each a JWE compact token (RFC 7516) whose key is
// wrapped under a passphrase with PBES2-HS256+A128KW and whose content is sealed with A256GCM
// (RFC 7518). The plaintext is the entry as JSON: {"Key": key, "Data": base64 of the value}.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "corb/base64.h"
#include "corb/fs.h"
#include "corb/json.h"
#include "corb/strings.h"
#include "keychain.h"

namespace corb::desktop {
namespace {

constexpr const char* kAlg = "PBES2-HS256+A128KW";
constexpr const char* kEnc = "A256GCM";
// PBKDF2-HMAC-SHA256 rounds for new files. Derived keys are cached per salt, so a run pays for
// the derivation once per file salt rather than on every read.
constexpr int64_t kIterations = 310000;
// Refuse files that would make one read derive for minutes.
constexpr int64_t kMaxIterations = 10000000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kCekBytes = 32;
constexpr size_t kIvBytes = 12;
constexpr size_t kTagBytes = 16;

// This store's messages have always shown the system's reason as the C library words it.
std::string sysError(int err) {
  return files::errnoTextAsIs(err);
}

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1) return {};
  return out;
}

const unsigned char* u8(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* u8(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// AES key wrap (RFC 3394) of the content key under the key-encryption key.
std::optional<std::string> aesKeyWrap(const std::string& kek, const std::string& cek, bool wrap) {
  CipherCtx c;
  if (!c.ctx) return std::nullopt;
  EVP_CIPHER_CTX_set_flags(c.ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  if (EVP_CipherInit_ex(c.ctx, EVP_aes_128_wrap(), nullptr, u8(kek), nullptr, wrap ? 1 : 0) != 1)
    return std::nullopt;
  std::string out(cek.size() + 16, '\0');
  int len = 0;
  if (EVP_CipherUpdate(c.ctx, u8(out), &len, u8(cek), int(cek.size())) != 1) return std::nullopt;
  int fin = 0;
  if (EVP_CipherFinal_ex(c.ctx, u8(out) + len, &fin) != 1) return std::nullopt;
  out.resize(size_t(len + fin));
  return out;
}

struct Sealed {
  std::string ciphertext;
  std::string tag;
};

std::optional<Sealed> gcmSeal(const std::string& key, const std::string& iv, const std::string& aad,
                              const std::string& plaintext) {
  CipherCtx c;
  if (!c.ctx) return std::nullopt;
  int len = 0;
  if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, u8(key), u8(iv)) != 1 ||
      EVP_EncryptUpdate(c.ctx, nullptr, &len, u8(aad), int(aad.size())) != 1)
    return std::nullopt;
  Sealed out;
  out.ciphertext.resize(plaintext.size());
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(c.ctx, u8(out.ciphertext), &len, u8(plaintext), int(plaintext.size())) != 1)
    return std::nullopt;
  int fin = 0;
  if (EVP_EncryptFinal_ex(c.ctx, nullptr, &fin) != 1) return std::nullopt;
  out.tag.resize(kTagBytes);
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, int(kTagBytes), out.tag.data()) != 1)
    return std::nullopt;
  return out;
}

std::optional<std::string> gcmOpen(const std::string& key, const std::string& iv,
                                   const std::string& aad, const std::string& ciphertext,
                                   std::string tag) {
  CipherCtx c;
  if (!c.ctx) return std::nullopt;
  int len = 0;
  if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, u8(key), u8(iv)) != 1 ||
      EVP_DecryptUpdate(c.ctx, nullptr, &len, u8(aad), int(aad.size())) != 1)
    return std::nullopt;
  std::string out(ciphertext.size(), '\0');
  if (!ciphertext.empty() &&
      EVP_DecryptUpdate(c.ctx, u8(out), &len, u8(ciphertext), int(ciphertext.size())) != 1)
    return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, int(tag.size()), tag.data()) != 1)
    return std::nullopt;
  int fin = 0;
  if (EVP_DecryptFinal_ex(c.ctx, nullptr, &fin) != 1) return std::nullopt;
  return out;
}

std::vector<std::string> splitDots(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

class FileStore final : public CredentialStore {
 public:
  FileStore(std::string dir, std::string passphrase)
      : dir_(std::move(dir)), passphrase_(std::move(passphrase)) {}

  const char* Name() const override { return "file"; }

  Error Set(const std::string& key, const std::string& value) override {
    auto path = pathOf(key);
    if (path.err) return path.err;
    Json entry;
    entry["Key"] = key;
    entry["Data"] = base64Encode(value);
    auto token = encrypt(dumpJson(entry));
    if (token.err) return token.err;
    if (Error e = ensureDir()) return e;
    return writeFileAtomically(path.value, token.value);
  }

  Result<std::string> Get(const std::string& key) override {
    auto path = pathOf(key);
    if (path.err) return path.err;
    auto token = readFile(path.value);
    if (token.err) return token.err;
    auto plain = decrypt(trimSpace(token.value), key);
    if (plain.err) return plain.err;
    auto entry = parseJson(plain.value);
    auto data = entry ? stringMember(*entry, "Data") : std::nullopt;
    auto storedKey = entry ? stringMember(*entry, "Key") : std::nullopt;
    if (!data || !storedKey) return fail("keyring entry " + quote(key) + " is damaged");
    // A file renamed to another key's name must not answer for that key.
    if (*storedKey != key) return fail("keyring entry " + quote(key) + " belongs to another key");
    auto bytes = base64Decode(*data);
    if (bytes.err) return fail("keyring entry " + quote(key) + " is damaged");
    return bytes.value;
  }

  Error Remove(const std::string& key) override {
    auto path = pathOf(key);
    if (path.err) return path.err;
    if (::unlink(path.value.c_str()) != 0) {
      if (errno == ENOENT) return fail(ErrorCode::NotFound, kKeyringNotFound);
      return fail("removing keyring entry: " + sysError(errno));
    }
    return {};
  }

 private:
  // The file name is the key with "%" and "/" percent-encoded, so every key names exactly one
  // file inside the folder.
  Result<std::string> pathOf(const std::string& key) const {
    if (key.empty() || key == "." || key == ".." || key.find('\0') != std::string::npos)
      return fail(ErrorCode::Invalid, "invalid keyring key " + quote(key));
    std::string name;
    for (char ch : key) {
      if (ch == '/')
        name += "%2F";
      else if (ch == '%')
        name += "%25";
      else
        name += ch;
    }
    return dir_ + "/" + name;
  }

  Error ensureDir() const {
    // Each missing parent is made owner-only too; an existing folder is left as it is.
    if (files::Failure f = files::makeFolders(dir_, 0700)) {
      struct stat st {};
      if (::stat(dir_.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return fail("creating keyring folder: " + dir_ + " is not a folder");
      return fail("creating keyring folder: " + sysError(f.err));
    }
    return {};
  }

  static Error writeFileAtomically(const std::string& path, const std::string& content) {
    if (files::Failure f = files::writeFileSafely(path, content, 0600))
      return fail("writing keyring entry: " + sysError(f.err));
    return {};
  }

  static Result<std::string> readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return fail(ErrorCode::NotFound, kKeyringNotFound);
      return fail("reading keyring entry: " + sysError(errno));
    }
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        ::close(fd);
        return fail("reading keyring entry: " + sysError(err));
      }
      if (n == 0) break;
      out.append(buf, size_t(n));
      if (out.size() > (1u << 20)) {
        ::close(fd);
        return fail("reading keyring entry: file too large");
      }
    }
    ::close(fd);
    return out;
  }

  // The key-encryption key for a salt and round count, derived once per run.
  std::optional<std::string> kek(const std::string& salt, int64_t rounds) {
    std::lock_guard lock(mu_);
    auto id = std::make_pair(salt, rounds);
    if (auto it = keks_.find(id); it != keks_.end()) return it->second;
    std::string input = std::string(kAlg) + '\0' + salt;  // RFC 7518 4.8.1.1
    std::string out(16, '\0');
    if (PKCS5_PBKDF2_HMAC(passphrase_.data(), int(passphrase_.size()), u8(input), int(input.size()),
                          int(rounds), EVP_sha256(), int(out.size()), u8(out)) != 1)
      return std::nullopt;
    keks_.emplace(id, out);
    return out;
  }

  Result<std::string> encrypt(const std::string& plaintext) {
    std::string salt;
    {
      std::lock_guard lock(mu_);
      if (writeSalt_.empty()) writeSalt_ = randomBytes(kSaltBytes);
      salt = writeSalt_;
    }
    std::string cek = randomBytes(kCekBytes);
    std::string iv = randomBytes(kIvBytes);
    if (salt.empty() || cek.empty() || iv.empty()) return fail("keyring: no random source");
    Json header;
    header["alg"] = kAlg;
    header["enc"] = kEnc;
    header["p2c"] = kIterations;
    header["p2s"] = base64UrlEncode(salt);
    std::string protectedHeader = base64UrlEncode(dumpJson(header));
    auto key = kek(salt, kIterations);
    auto wrapped = key ? aesKeyWrap(*key, cek, true) : std::nullopt;
    auto sealed = gcmSeal(cek, iv, protectedHeader, plaintext);
    if (!wrapped || !sealed) return fail("keyring: encryption failed");
    return protectedHeader + "." + base64UrlEncode(*wrapped) + "." + base64UrlEncode(iv) + "." +
           base64UrlEncode(sealed->ciphertext) + "." + base64UrlEncode(sealed->tag);
  }

  Result<std::string> decrypt(const std::string& token, const std::string& key) {
    Error damaged = fail("keyring entry " + quote(key) + " is damaged");
    auto parts = splitDots(token);
    if (parts.size() != 5) return damaged;
    auto headerText = base64UrlDecode(parts[0]);
    auto wrapped = base64UrlDecode(parts[1]);
    auto iv = base64UrlDecode(parts[2]);
    auto ciphertext = base64UrlDecode(parts[3]);
    auto tag = base64UrlDecode(parts[4]);
    if (headerText.err || wrapped.err || iv.err || ciphertext.err || tag.err) return damaged;
    auto header = parseJson(headerText.value);
    if (!header || !header->is_object()) return damaged;
    // Only the one algorithm pair is accepted, and no header member that would change how the
    // token must be read.
    if (stringMember(*header, "alg") != kAlg || stringMember(*header, "enc") != kEnc ||
        header->contains("zip") || header->contains("crit"))
      return fail("keyring entry " + quote(key) + " uses an unsupported encryption");
    auto salt = stringMember(*header, "p2s");
    const Json* rounds = member(*header, "p2c");
    if (!salt || !rounds || !rounds->is_number_integer()) return damaged;
    int64_t count = rounds->get<int64_t>();
    auto saltBytes = base64UrlDecode(*salt);
    if (saltBytes.err || saltBytes.value.size() < 8 || count < 1 || count > kMaxIterations ||
        wrapped.value.size() != kCekBytes + 8 || iv.value.size() != kIvBytes ||
        tag.value.size() != kTagBytes)
      return damaged;
    auto kekBytes = kek(saltBytes.value, count);
    if (!kekBytes) return fail("keyring: key derivation failed");
    auto cek = aesKeyWrap(*kekBytes, wrapped.value, false);
    if (!cek)
      return fail("keyring entry " + quote(key) +
                  " could not be decrypted: wrong passphrase or damaged file");
    auto plain = gcmOpen(*cek, iv.value, parts[0], ciphertext.value, tag.value);
    if (!plain) return damaged;
    return *plain;
  }

  std::string dir_;
  std::string passphrase_;
  std::mutex mu_;  // guards the derived-key cache and the write salt
  std::map<std::pair<std::string, int64_t>, std::string> keks_;
  std::string writeSalt_;
};

}  // namespace

std::unique_ptr<CredentialStore> openFileStore(const std::string& dir,
                                               const std::string& passphrase) {
  if (passphrase.empty() || dir.empty()) return nullptr;
  return std::make_unique<FileStore>(dir, passphrase);
}

}  // namespace corb::desktop
