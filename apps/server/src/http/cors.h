// Cross-origin rules: which browser origins may call the server, and the headers that tell the
// browser so.
#pragma once

#include <string>
#include <string_view>

namespace httplib {
struct Response;
}  // namespace httplib

namespace corb::server {

// Whether a browser origin may call the server: the desktop page and local development pages.
bool originAllowed(std::string_view origin);

// Checks the request's Origin ("" when it has none) and, for an allowed one, lets the browser
// read the answer. False when the origin is refused.
bool admitOrigin(const std::string& origin, httplib::Response& res);

// The answer headers of a preflight (OPTIONS) request.
void answerPreflight(httplib::Response& res);

}  // namespace corb::server
