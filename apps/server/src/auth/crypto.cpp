/*
 * Wraps libsodium for the server: random bytes feed tokens, nonces and a new server key, and
 * secretbox encryption packs a secret into one string that can be stored and opened later.
 * Whatever seal produces opens only with the same key, so the key file read by loadOrCreateKey has
 * to outlive the data sealed with it. Results are raw bytes held in std::string, except for
 * randomToken, which returns text.
 */
#include "auth/crypto.h"

#include <sodium.h>

#include <fstream>
#include <sstream>

#include "corb/base64.h"
#include "corb/fs.h"

namespace corb::server::crypto {

bool init() {
  // sodium_init returns 0 the first time, 1 when already done and -1 on failure, so 0 and 1 both
  // count as ready.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::string randomBytes(size_t n) {
  init();
  std::string out(n, '\0');
  randombytes_buf(out.data(), n);
  return out;
}

std::string randomToken(std::string_view prefix) {
  return std::string(prefix) + base64UrlEncode(randomBytes(32));
}

std::string sha256(std::string_view data) {
  std::string out(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return out;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  std::string out(crypto_auth_hmacsha256_BYTES, '\0');
  crypto_auth_hmacsha256_state st;
  // This init takes a key of any length, while the one-shot crypto_auth_hmacsha256 reads a fixed
  // 32 bytes.
  crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(data.data()),
                                data.size());
  crypto_auth_hmacsha256_final(&st, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

bool equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // An empty view may hold a null pointer, so it is answered before sodium_memcmp.
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string seal(std::string_view key, std::string_view plain) {
  init();
  // The layout is nonce (24 bytes), tag (16), then ciphertext as long as the plain text: 5 bytes
  // seal to 45.
  std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  // A nonce must not repeat under one key. It travels in front of the ciphertext because open
  // needs it again.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        reinterpret_cast<const unsigned char*>(key.data()));
  return out;
}

std::optional<std::string> open(std::string_view key, std::string_view sealed) {
  if (key.size() != crypto_secretbox_KEYBYTES) return std::nullopt;
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  size_t n = sealed.size() - crypto_secretbox_NONCEBYTES;
  // For 45 sealed bytes n is 21 with the tag, leaving 5 for the text. Exactly 40 sealed bytes can
  // open to an empty string, which is not the same as nullopt.
  std::string out(n - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()),
                                 nonce + crypto_secretbox_NONCEBYTES, n, nonce,
                                 reinterpret_cast<const unsigned char*>(key.data())) != 0) {
    return std::nullopt;
  }
  return out;
}

Result<std::string> loadOrCreateKey(const std::string& path) {
  if (!init()) return fail("libsodium cannot be initialised");
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    std::string key = ss.str();
    // A wrong size is an error and not a reason to make a new key, which could not open what the
    // old one sealed.
    if (key.size() != crypto_secretbox_KEYBYTES) return fail("server key " + path + " is damaged");
    return key;
  }
  // A file that exists but cannot be opened also leads here; the exclusive create below then fails
  // and leaves it alone.
  std::string key = randomBytes(crypto_secretbox_KEYBYTES);
  // Never over a key that appeared meanwhile: the books' secrets are sealed with it.
  if (files::Failure f = files::writeFile(path, key, 0600, /*mustBeNew=*/true)) {
    if (f.op == "open")
      return fail("creating server key " + path + ": " + files::errnoTextAsIs(f.err));
    return fail("writing server key " + path);
  }
  return key;
}

}  // namespace corb::server::crypto
