#include "auth/passwords.h"

#include <sodium.h>

#include <stdexcept>

#include "auth/crypto.h"

namespace corb::server::passwords {
namespace {

// Interactive limits: about 64 MiB and a tenth of a second per check on this class of machine.
constexpr unsigned long long kOps = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr size_t kMem = crypto_pwhash_MEMLIMIT_INTERACTIVE;

}  // namespace

std::string hash(std::string_view password) {
  crypto::init();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), kOps, kMem) != 0) {
    throw std::runtime_error("password hashing ran out of memory");
  }
  return out;
}

bool verify(std::string_view storedHash, std::string_view password) {
  crypto::init();
  std::string h(storedHash);
  return crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
}

void verifyDummy(std::string_view password) {
  static const std::string dummy = hash(crypto::randomToken(""));
  verify(dummy, password);
}

}  // namespace corb::server::passwords
