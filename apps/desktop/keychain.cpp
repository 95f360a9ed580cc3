#include "keychain.h"

#include <cstdlib>

#include "paths.h"

namespace corb::desktop {

Error Keychain::Set(const std::string& key, const std::string& value) {
  if (!ring_) return {};
  return ring_->Set(key, value);
}

Result<std::string> Keychain::Get(const std::string& key) {
  if (!ring_) return std::string();
  auto r = ring_->Get(key);
  if (r.err) return r.err;  // never a partial value with an error
  return r;
}

Error Keychain::Delete(const std::string& key) {
  if (!ring_) return {};
  return ring_->Remove(key);
}

KeychainOptions keychainOptionsFromEnvironment() {
  KeychainOptions o;
  o.fileDir = joinPath(joinPath(joinPath(homeDir(), ".config"), kKeyringService), "keyring");
  const char* pass = std::getenv(kKeyringPassphraseEnv);
  o.passphrase = pass ? pass : "";
  return o;
}

std::shared_ptr<Keychain> NewKeychain(const KeychainOptions& options) {
  std::unique_ptr<CredentialStore> ring;
  if (options.trySecretService) ring = openSecretService(kKeyringService);
  // KDE Wallet would come next; it is not supported on this build.
  if (!ring) ring = openFileStore(options.fileDir, options.passphrase);
  return std::make_shared<Keychain>(std::move(ring));
}

std::shared_ptr<Keychain> NewKeychain() {
  return NewKeychain(keychainOptionsFromEnvironment());
}

}  // namespace corb::desktop
