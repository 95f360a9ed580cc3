// Starting a downloaded installer as a process of its own.
#pragma once

#include <string>

#include "corb/error.h"

namespace corb::updater {

// Starts the program at `path` with no arguments in a session of its own and returns without
// waiting for it; it keeps running after this program has quit. Fails with the system's reason
// ("fork/exec <path>: permission denied") when it cannot be started.
Error startDetached(const std::string& path);

}  // namespace corb::updater
