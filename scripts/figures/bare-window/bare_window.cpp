// The reference for the start-up and idle figures: the least a GTK 3 + WebKitGTK 4.1 window can
// do to show a page. One frameless window, one web view, one tiny page served from memory
// through a custom scheme (as corbellane-app serves its interface), nothing else. When
// CORBELLANE_AUTOMATION=1 it accepts a WebKitWebDriver session the same way the program does,
// so both are started and measured by the same script.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr const char* kScheme = "bare";
constexpr const char* kStartPage = "bare://page/";
// A title bar's worth of text: enough for a contentful paint, nothing to lay out or run.
constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body style=\"margin:0;font:14px sans-serif\"><p>corbellane-app</p></body></html>";

struct Window {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream =
      g_memory_input_stream_new_from_data(kPage, gssize(std::strlen(kPage)), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, gint64(std::strlen(kPage)));
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

WebKitWebView* onAutomationCreateView(WebKitAutomationSession*, gpointer data) {
  return static_cast<Window*>(data)->view;
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  // WebKitWebDriver checks the name against the browser it asked for; the program's name lets
  // one driver script start either.
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare-window");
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

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname("bare-window");
  if (!gtk_init_check(&argc, &argv)) {
    g_printerr("bare-window: cannot open the display\n");
    return 1;
  }
  Window w;
  bool automation = automationRequested();
  WebKitWebContext* web = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web, kScheme, onSchemeRequest, nullptr, nullptr);
  if (automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started", G_CALLBACK(onAutomationStarted), &w);
  }

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w.window), "bare-window");
  gtk_window_set_decorated(GTK_WINDOW(w.window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(w.window), 1280, 800);
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                        "is-controlled-by-automation", automation ? TRUE : FALSE,
                                        nullptr));
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  g_signal_connect(w.window, "delete-event", G_CALLBACK(onDelete), nullptr);
  webkit_web_view_load_uri(w.view, kStartPage);
  gtk_widget_show_all(w.window);

  gtk_main();
  g_object_unref(web);
  return 0;
}
