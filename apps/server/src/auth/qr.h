// A QR code of a text as a PNG image data address ("data:image/png;base64,...").
#pragma once

#include <string>
#include <string_view>

namespace corb::server {

// Empty when the text cannot be encoded.
std::string qrPngDataUrl(std::string_view text);

}  // namespace corb::server
