// Identifiers: UUID version 7 (RFC 9562) as 36 lower-case characters, increasing within one
// process in the order they are made.
#pragma once

#include <string>

namespace corb::ids {

std::string New();

// A random UUID of version 4 (the fallback when the random source cannot give 62 bits).
std::string NewV4();

}  // namespace corb::ids
