// Time-based one-time passwords (RFC 6238: HMAC-SHA1, 30-second steps, 6 digits) and the
// base32 text of their keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corb::server::totp {

std::string base32Encode(std::string_view bytes);                // RFC 4648 alphabet, no padding
std::optional<std::string> base32Decode(std::string_view text);  // case and spaces ignored

std::string code(std::string_view key, int64_t step);  // 6 digits
int64_t stepAt(int64_t unixSeconds);
// The step whose code matches within one step either side and is later than lastUsedStep
// (so a code works once); nullopt otherwise.
std::optional<int64_t> verify(std::string_view key, std::string_view code, int64_t unixSeconds,
                              int64_t lastUsedStep);

// otpauth:// address for authenticator apps.
std::string provisioningUri(std::string_view secretBase32, std::string_view account,
                            std::string_view issuer);

}  // namespace corb::server::totp
