// Password hashing with Argon2id (libsodium), a memory-hard function.
#pragma once

#include <string>
#include <string_view>

namespace corb::server::passwords {

std::string hash(std::string_view password);
bool verify(std::string_view storedHash, std::string_view password);
// Spends the same effort as a real check, so unknown e-mail addresses answer as slowly.
void verifyDummy(std::string_view password);

}  // namespace corb::server::passwords
