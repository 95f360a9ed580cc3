// Small cryptographic helpers on libsodium: random values, hashes, and sealing of secrets the
// server must read back (two-factor keys) with the server key kept beside the database.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "corb/error.h"

namespace corb::server::crypto {

// Initialises libsodium once; false when it cannot be used.
bool init();

std::string randomBytes(size_t n);
// prefix + 43 characters of URL-safe base64 (256 random bits).
std::string randomToken(std::string_view prefix);
std::string sha256(std::string_view data);                            // 32 raw bytes
std::string hmacSha256(std::string_view key, std::string_view data);  // 32 raw bytes
bool equal(std::string_view a, std::string_view b);  // constant time for equal sizes

// Authenticated encryption under a 32-byte key; open() gives nullopt for anything tampered.
std::string seal(std::string_view key, std::string_view plain);
std::optional<std::string> open(std::string_view key, std::string_view sealed);

// Reads the 32-byte key file, creating it (mode 0600) when missing.
Result<std::string> loadOrCreateKey(const std::string& path);

}  // namespace corb::server::crypto
