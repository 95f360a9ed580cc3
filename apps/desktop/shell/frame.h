// The frameless window's own frame: the outermost pixels of the page resize the window, and
// the page's drag areas move it.
#pragma once

#include "shell/shell_state.h"

namespace corb::desktop {

// Connects the pointer and window-state handlers that resizing needs (s->view and s->window
// must exist).
void connectFrame(Shell* s);

// Starts a window move for the primary-button press the page just reported as a drag; does
// nothing when the button is no longer down.
void beginMoveFromPage(Shell* s);

void toggleMaximise(Shell* s);

}  // namespace corb::desktop
