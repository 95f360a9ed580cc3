#include "signing.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "corb/base64.h"
#include "corb/strings.h"
#include "updater/address.h"
#include "updater/feed.h"
#include "updater/version.h"

namespace corb::release {
namespace {

struct PKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

Result<PKey> readPrivateKey(std::string_view pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  PKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
    return Error("the private key is not an Ed25519 key in PEM form");
  return key;
}

Result<std::string> rawPublicKey(EVP_PKEY* key) {
  std::string raw(32, '\0');
  size_t len = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &len) != 1 ||
      len != raw.size())
    return Error("cannot read the public key");
  return base64Encode(raw);
}

}  // namespace

Result<KeyPair> generateKeyPair() {
  PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return Error("cannot make an Ed25519 key");
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return Error("cannot write the private key");
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  auto pub = rawPublicKey(key.get());
  if (!pub.ok()) return pub.err;
  return KeyPair{std::string(data, static_cast<size_t>(len)), pub.value};
}

Result<std::string> publicKeyOf(std::string_view privateKeyPem) {
  auto key = readPrivateKey(privateKeyPem);
  if (!key.ok()) return key.err;
  return rawPublicKey(key.value.get());
}

Result<std::string> sign(std::string_view message, std::string_view privateKeyPem) {
  auto key = readPrivateKey(privateKeyPem);
  if (!key.ok()) return key.err;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string signature(64, '\0');
  size_t len = signature.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.value.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      len != signature.size())
    return Error("cannot sign the manifest");
  return signature;
}

std::string encodeFeed(std::string_view manifest, std::string_view signature) {
  return std::string(updater::kFeedPrefix) + base64UrlEncode(manifest) + "." +
         base64UrlEncode(signature);
}

Result<std::string> signFeed(std::string_view manifestJson, std::string_view privateKeyPem) {
  auto manifest = updater::readManifest(manifestJson);
  if (!manifest.ok()) return manifest.err;
  if (auto v = updater::ParseVersion(manifest.value.version); !v.ok())
    return v.err.wrap("manifest version: ");
  if (!manifest.value.min_version.empty()) {
    if (auto v = updater::ParseVersion(manifest.value.min_version); !v.ok())
      return v.err.wrap("manifest min_version: ");
  }
  if (auto url = updater::updateAddress(manifest.value.url, false); !url.ok())
    return url.err.wrap("manifest url: ");
  std::string digest = toLowerAscii(trimSpace(manifest.value.sha256));
  if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos)
    return Error("manifest sha256: not 64 hexadecimal digits");

  auto signature = sign(manifestJson, privateKeyPem);
  if (!signature.ok()) return signature.err;
  std::string feed = encodeFeed(manifestJson, signature.value);
  if (feed.size() > updater::kMaxFeedBytes)
    return Error("the feed would be " + std::to_string(feed.size()) +
                 " bytes; the program reads at most " + std::to_string(updater::kMaxFeedBytes));
  return feed;
}

}  // namespace corb::release
