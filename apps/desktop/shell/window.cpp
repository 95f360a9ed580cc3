// The GTK 3 + WebKitGTK 4.1 window shell: makes the window and its view from the parts in
// this folder, runs the main loop, and closes down so that no call outlives the App.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "shell/bridge_transport.h"
#include "shell/dialogs.h"
#include "shell/frame.h"
#include "shell/gtk_context.h"
#include "shell/navigation.h"
#include "shell/scheme.h"
#include "shell/shell.h"
#include "shell/shell_state.h"

namespace corb::desktop {
namespace {

// ---- Automation for end-to-end tests (WebKitWebDriver)

WebKitWebView* onAutomationCreateView(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view;
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "corbellane-app");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(onAutomationCreateView), data);
}

bool automationRequested() {
  const char* v = std::getenv("CORBELLANE_AUTOMATION");
  return v && std::string_view(v) == "1";
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer) {
  gtk_main_quit();
  return TRUE;
}

WebKitWebView* createView(Shell* s, bool automation) {
  WebKitUserContentManager* content = bridgeContentManager(s);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "enable-write-console-messages-to-stdout", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, "javascript-can-open-windows-automatically",
      FALSE, nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", s->web, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  const unsigned char* bg = s->options.background;
  GdkRGBA rgba{bg[0] / 255.0, bg[1] / 255.0, bg[2] / 255.0, 1.0};  // always opaque
  webkit_web_view_set_background_color(view, &rgba);

  return view;
}

// After the main loop has ended: the window goes at once, open dialogs are cancelled, and the
// calls still running end (those that wait for the GTK thread are served meanwhile) and are
// joined, so none outlives the App.
void closeShell(Shell* s) {
  s->closing = true;
  gtk_widget_hide(s->window);
  cancelOpenDialogs(s);
  while (s->calls.running() > 0) g_main_context_iteration(nullptr, TRUE);
  s->calls.close();
}

}  // namespace

Error runShell(App& app, const ShellOptions& options) {
  g_set_prgname("corbellane-app");
  g_set_application_name("corbellane-app");
  if (!gtk_init_check(nullptr, nullptr))
    return fail(ErrorCode::Unavailable, "cannot open the display");

  // Lives until the process ends: the window's widgets and signal handlers point at it.
  auto* s = new Shell;
  s->app = &app;
  s->options = options;
  s->nonce = randomNonce();

  bool automation = automationRequested();
  // The page's own storage (theme, layout preferences) lives in the user's data folder and
  // outlives the run.
  std::string data = std::string(g_get_user_data_dir()) + "/corbellane-app/webkit";
  std::string cache = std::string(g_get_user_cache_dir()) + "/corbellane-app/webkit";
  WebKitWebsiteDataManager* storage = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  s->web = webkit_web_context_new_with_website_data_manager(storage);
  g_object_unref(storage);
  serveInterface(s->web);
  refuseDownloads(s->web);
  if (automation) {
    webkit_web_context_set_automation_allowed(s->web, TRUE);
    g_signal_connect(s->web, "automation-started", G_CALLBACK(onAutomationStarted), s);
  }

  s->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(s->window);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_default_size(window, options.width, options.height);
  GdkGeometry hints{};
  hints.min_width = options.minWidth;
  hints.min_height = options.minHeight;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);

  // The background shows until the page draws.
  const unsigned char* bg = options.background;
  char css[96];
  g_snprintf(css, sizeof css, "window { background-color: #%02X%02X%02X; }", bg[0], bg[1], bg[2]);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(s->window),
                                 GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);

  s->view = createView(s, automation);
  gtk_container_add(GTK_CONTAINER(s->window), GTK_WIDGET(s->view));
  keepNavigationInWindow(s);
  connectFrame(s);
  g_signal_connect(s->window, "delete-event", G_CALLBACK(onDelete), s);

  webkit_web_view_load_uri(s->view, kStartPage);
  gtk_widget_show_all(s->window);
  gtk_widget_grab_focus(GTK_WIDGET(s->view));

  auto ctx = std::make_shared<GtkContext>(s);
  std::thread startup;
  try {
    startup = std::thread([&app, ctx] { app.startup(ctx); });
  } catch (const std::system_error&) {
    app.startup(ctx);  // no thread to spare: start up before the window runs instead
  }

  gtk_main();
  closeShell(s);
  if (startup.joinable()) startup.join();
  return {};
}

}  // namespace corb::desktop
