// Base64 in the standard alphabet with "=" padding, and URL-safe without padding (RFC 4648).
// Decoding is strict: the first bad byte is reported by its position.
#pragma once

#include <string>
#include <string_view>

#include "corb/error.h"

namespace corb {

std::string base64Encode(std::string_view bytes);
// Fails with "illegal base64 data at input byte N".
Result<std::string> base64Decode(std::string_view text);

std::string base64UrlEncode(std::string_view bytes);         // no padding
Result<std::string> base64UrlDecode(std::string_view text);  // padding is refused

}  // namespace corb
