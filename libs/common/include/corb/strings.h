// Small text helpers shared by the host, the engine and the server.
#pragma once

#include <string>
#include <string_view>

namespace corb {

// White space as the C locale knows it (space, \t, \n, \v, \f, \r) removed at both ends.
std::string trimSpace(std::string_view s);
std::string toUpperAscii(std::string_view s);
std::string toLowerAscii(std::string_view s);
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);

// Double-quoted text with special characters escaped, the way error messages show a value the
// caller gave ("%q"): quotes and backslashes escaped, control bytes as \n, \t, \xNN, bytes
// that are not valid UTF-8 as \xNN, and characters that show nothing (a no-break space, a
// zero-width space, a byte-order mark, private use) as \uXXXX or \UXXXXXXXX.
std::string quote(std::string_view s);

// Percent-encodes everything except the unreserved characters of RFC 3986, for use as one
// query value.
std::string queryEscape(std::string_view s);

// The first n bytes of s; a cut through a multi-byte UTF-8 character is left as is.
std::string cutBytes(std::string_view s, size_t n);

}  // namespace corb
