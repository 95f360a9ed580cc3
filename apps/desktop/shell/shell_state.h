// What the parts of the window shell share: the program's own origin and the one Shell record
// that the window's widgets and signal handlers point at.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <set>
#include <string>
#include <string_view>

#include "app.h"
#include "call_threads.h"
#include "shell/shell.h"

namespace corb::desktop {

inline constexpr const char* kScheme = "corbellane";
inline constexpr const char* kOrigin = "corbellane://app";
inline constexpr const char* kStartPage = "corbellane://app/";

// Whether uri is a page or file of the program's own origin.
inline bool isAppURI(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u.starts_with(std::string(kOrigin) + "/");
}

struct DialogWait;

struct Shell {
  App* app = nullptr;
  // Every bridge call's thread; joined before runShell returns. An ended call wakes the main
  // loop, which waits for the last ones while the program closes.
  CallThreads calls{[] { g_main_context_wakeup(nullptr); }};
  // Set on the GTK thread once the main loop has ended: no new dialog opens.
  bool closing = false;
  std::set<DialogWait*> openDialogs;  // GTK thread only
  ShellOptions options;
  std::string nonce;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web = nullptr;
  bool maximised = false;

  // The last primary-button press on the page, for starting a window move from the page's
  // drag message, which arrives a moment after the press itself.
  bool pressed = false;
  double pressX = 0, pressY = 0;
  guint32 pressTime = 0;

  // Resize edges: the cursor the page had before the pointer entered an edge.
  GdkWindowEdge hoverEdge = GdkWindowEdge(-1);
  GdkCursor* savedCursor = nullptr;
};

}  // namespace corb::desktop
