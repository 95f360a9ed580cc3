// Release signing: Ed25519 key pairs and signed update feeds the desktop program accepts.
#pragma once

#include <string>
#include <string_view>

#include "corb/error.h"

namespace corb::release {

struct KeyPair {
  std::string privateKeyPem;    // PKCS#8 PEM, as `openssl genpkey -algorithm ed25519` writes it
  std::string publicKeyBase64;  // 44 characters, standard base64 with padding
};

Result<KeyPair> generateKeyPair();

// The public key, in the form the program reads, of a PEM private key.
Result<std::string> publicKeyOf(std::string_view privateKeyPem);

// Pure Ed25519 signature (64 bytes) over `message`.
Result<std::string> sign(std::string_view message, std::string_view privateKeyPem);

// "CORBELLANE-UPDATE-1." + base64url(manifest) + "." + base64url(signature), no padding.
std::string encodeFeed(std::string_view manifest, std::string_view signature);

// Checks that the manifest is one the program accepts (readable, a version, an https installer
// address, a SHA-256 digest), signs its bytes unchanged and answers the feed document.
Result<std::string> signFeed(std::string_view manifestJson, std::string_view privateKeyPem);

}  // namespace corb::release
