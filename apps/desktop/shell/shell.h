// The window shell: a frameless GTK window holding a WebKitGTK view that shows the interface
// carried inside the program, with App's methods reachable from the page as
// window.go.main.App.<Method>(...args), each returning a promise.
#pragma once

#include <string>

#include "app.h"
#include "corb/error.h"

namespace corb::desktop {

struct ShellOptions {
  std::string title;
  int width = 0;
  int height = 0;
  int minWidth = 0;
  int minHeight = 0;
  unsigned char background[4] = {0, 0, 0, 255};  // red, green, blue, alpha
  // The server address the page should use, announced to it before its scripts run.
  std::string apiURL;
};

// Shows the window, loads the interface and calls app.startup on a thread of its own. Returns
// when the application quits, or at once with the error when the shell cannot start.
Error runShell(App& app, const ShellOptions& options);

}  // namespace corb::desktop
