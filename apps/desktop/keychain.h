// The credential store holding the sign-in tokens. On Linux the freedesktop Secret Service
// serves when a session bus offers an unlocked default collection; otherwise an encrypted file
// store under ~/.config/corbellane-app/keyring, when a passphrase is configured. With neither,
// the Keychain keeps nothing and every operation succeeds without effect.
#pragma once

#include <memory>
#include <string>

#include "corb/error.h"

namespace corb::desktop {

inline constexpr const char* kKeyringService = "corbellane-app";
inline constexpr const char* kKeyringNotFound =
    "The specified item could not be found in the keyring";
inline constexpr const char* kKeyringPassphraseEnv = "CORBELLANE_KEYRING_PASSPHRASE";

// One opened store. Values are bytes; a key that is not stored gives kKeyringNotFound.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Error Set(const std::string& key, const std::string& value) = 0;
  virtual Result<std::string> Get(const std::string& key) = 0;
  virtual Error Remove(const std::string& key) = 0;
  virtual const char* Name() const = 0;  // "secret-service" or "file"
};

class Keychain {
 public:
  explicit Keychain(std::unique_ptr<CredentialStore> ring) : ring_(std::move(ring)) {}

  Error Set(const std::string& key, const std::string& value);
  Result<std::string> Get(const std::string& key);
  Error Delete(const std::string& key);

  bool HasStore() const { return ring_ != nullptr; }
  const char* StoreName() const { return ring_ ? ring_->Name() : "none"; }

 private:
  std::unique_ptr<CredentialStore> ring_;
};

struct KeychainOptions {
  bool trySecretService = true;
  std::string fileDir;     // the file store's folder
  std::string passphrase;  // empty: the file store is unavailable
};

// Options from the environment: the file store under the home folder, the passphrase from
// CORBELLANE_KEYRING_PASSPHRASE.
KeychainOptions keychainOptionsFromEnvironment();

// Opens the first store that works, in order. Never fails: without a store the Keychain keeps
// nothing.
std::shared_ptr<Keychain> NewKeychain(const KeychainOptions& options);
std::shared_ptr<Keychain> NewKeychain();

// The stores, each nullptr when it cannot serve on this system.
std::unique_ptr<CredentialStore> openSecretService(const std::string& service);
std::unique_ptr<CredentialStore> openFileStore(const std::string& dir,
                                               const std::string& passphrase);

}  // namespace corb::desktop
