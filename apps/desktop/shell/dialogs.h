// Native file dialogs for the host's open, save and folder choices. A dialog is asked for from
// a bridge call's thread, shown on the GTK thread, and its answer handed back to the caller.
#pragma once

#include <string>

#include "corb/error.h"
#include "shell/shell_state.h"

namespace corb::desktop {

// Shows a dialog and blocks until the user answers: the chosen path, "" when cancelled or when
// the program is closing, or an error when the choice is not a local file. Must not be called
// on the GTK thread.
Result<std::string> runFileDialog(Shell* s, GtkFileChooserAction action, const std::string& title,
                                  const std::string& suggestedName);

// Closes every open dialog as if cancelled (GTK thread, while the program closes).
void cancelOpenDialogs(Shell* s);

}  // namespace corb::desktop
