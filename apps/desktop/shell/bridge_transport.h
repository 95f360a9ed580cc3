// How the page's messages reach the host: the bridge's calls, each run on a thread of its own
// and answered on the GTK thread, and the window messages (drag, toggle maximise). Only the
// program's own top frame is heard.
#pragma once

#include <string>

#include "shell/shell_state.h"

namespace corb::desktop {

// A fresh per-run secret for s->nonce.
std::string randomNonce();

// A content manager that injects the bridge script into the top frame and hands its messages
// to the host (s->nonce and s->options must be set).
WebKitUserContentManager* bridgeContentManager(Shell* s);

}  // namespace corb::desktop
