/*
 * Decides where the web view may go and what it may ask for. The program's own addresses load as
 * usual, a request for a new window never opens one inside the program, and web or mail links can
 * be handed to the desktop's default handler instead. Permission requests are denied and downloads
 * cancelled. keepNavigationInWindow acts on the one view, refuseDownloads on the web context.
 */
#include "shell/navigation.h"

#include <string_view>

namespace corb::desktop {
namespace {

// Only these prefixes may be passed to the desktop; a file: address or a custom scheme is not. A
// null address counts as not external.
bool isExternalLink(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u.starts_with("https://") || u.starts_with("http://") || u.starts_with("mailto:");
}

void openInBrowser(Shell* s, const char* uri) {
  if (!isExternalLink(uri)) return;
  GError* err = nullptr;
  // A failed launch is dropped silently: the error is freed and the page is not told.
  if (!gtk_show_uri_on_window(GTK_WINDOW(s->window), uri, GDK_CURRENT_TIME, &err) && err)
    g_error_free(err);
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  auto* s = static_cast<Shell*>(data);
  // FALSE leaves the decision to WebKit's default handling, while TRUE means it was made here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // target="_blank" and window.open: never a second window inside the program.
    openInBrowser(s, uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (isAppURI(uri)) return FALSE;
  std::string_view u = uri ? uri : "";
  bool mainFrame = webkit_navigation_action_get_frame_name(action) == nullptr;
  if (!mainFrame && (u.starts_with("about:") || u.starts_with("blob:corbellane://app/") ||
                     u.starts_with("data:")))
    return FALSE;
  // Without a user gesture the address is refused and nothing is launched.
  if (mainFrame && webkit_navigation_action_is_user_gesture(action)) openInBrowser(s, uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
  return TRUE;  // no context menu
}

gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void onDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // Files are saved through the host's dialog, never straight to disk by the page.
  webkit_download_cancel(download);
}

}  // namespace

void keepNavigationInWindow(Shell* s) {
  g_signal_connect(s->view, "decide-policy", G_CALLBACK(onDecidePolicy), s);
  g_signal_connect(s->view, "context-menu", G_CALLBACK(onContextMenu), s);
  g_signal_connect(s->view, "permission-request", G_CALLBACK(onPermissionRequest), s);
}

void refuseDownloads(WebKitWebContext* web) {
  g_signal_connect(web, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
}

}  // namespace corb::desktop
