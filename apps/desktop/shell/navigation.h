// Navigation policy: the program's pages stay in the window, web links go to the user's
// browser, and the page gets no context menu, no permissions, no second window and no direct
// downloads (files are saved through the host's dialog).
#pragma once

#include "shell/shell_state.h"

namespace corb::desktop {

// Connects the view's policy handlers (s->view and s->window must exist).
void keepNavigationInWindow(Shell* s);

// Cancels every download the page starts.
void refuseDownloads(WebKitWebContext* web);

}  // namespace corb::desktop
