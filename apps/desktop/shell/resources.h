// The interface's built files, carried inside the program.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

namespace corb::desktop {

// The file at a request path ("/", "/assets/index-1a2b.js"), or nullptr when there is none.
// The index page answers for "/".
GBytes* lookupInterfaceFile(std::string_view path);
// The media type for a file name, by its extension.
std::string mediaTypeFor(std::string_view path);

}  // namespace corb::desktop
