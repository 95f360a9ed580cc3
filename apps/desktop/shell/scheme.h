// Serving the interface: the program's pages and files come from memory at corbellane://app/,
// a secure, CORS-enabled scheme, so they need no files on disk and no local web server.
#pragma once

#include <webkit2/webkit2.h>

namespace corb::desktop {

void serveInterface(WebKitWebContext* web);

}  // namespace corb::desktop
