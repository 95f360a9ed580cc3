// The GTK 3 + WebKitGTK 4.1 window shell.
#include <gtk/gtk.h>
#include <openssl/rand.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bridge/dispatcher.h"
#include "build_settings.h"
#include "call_threads.h"
#include "corb/json.h"
#include "shell/bridge_script.h"
#include "shell/resources.h"
#include "shell/shell.h"

namespace corb::desktop {
namespace {

constexpr const char* kScheme = "corbellane";
constexpr const char* kOrigin = "corbellane://app";
constexpr const char* kStartPage = "corbellane://app/";
constexpr int kResizeBorder = 6;  // pixels at the window's edges that resize it

bool isAppURI(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u.starts_with(std::string(kOrigin) + "/");
}

// ---- Running work on the GTK thread from a bridge call's thread.

gboolean runQueued(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  delete fn;
  return G_SOURCE_REMOVE;
}

void postToMain(std::function<void()> fn) {
  g_main_context_invoke(nullptr, runQueued, new std::function<void()>(std::move(fn)));
}

template <class F>
auto onMain(F fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  auto done = std::make_shared<std::promise<R>>();
  auto result = done->get_future();
  postToMain([fn = std::move(fn), done]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      done->set_value();
    } else {
      done->set_value(fn());
    }
  });
  return result.get();
}

std::string randomNonce() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no randomness: nothing is safe
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// ---- The window

struct Shell;

class GtkContext final : public Context {
 public:
  explicit GtkContext(Shell* shell) : shell_(shell) {}

  void Minimise() override;
  void Maximise() override;
  void Unmaximise() override;
  void ToggleMaximise() override;
  bool IsMaximised() override;
  void Quit() override;
  Result<std::string> OpenFileDialog(const std::string& title) override;
  Result<std::string> SaveFileDialog(const std::string& title,
                                     const std::string& suggestedName) override;
  Result<std::string> ChooseFolder(const std::string& title) override;

 private:
  Result<std::string> runDialog(GtkFileChooserAction action, const std::string& title,
                                const std::string& suggestedName);
  Shell* shell_;
};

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

// ---- Frameless resizing: the outermost pixels of the page resize the window.

bool edgeAt(Shell* s, double x, double y, GdkWindowEdge* edge) {
  if (s->maximised) return false;
  int w = gtk_widget_get_allocated_width(GTK_WIDGET(s->view));
  int h = gtk_widget_get_allocated_height(GTK_WIDGET(s->view));
  const int b = kResizeBorder;
  bool left = x < b, right = x >= w - b, top = y < b, bottom = y >= h - b;
  if (!(left || right || top || bottom)) return false;
  if (top && left)
    *edge = GDK_WINDOW_EDGE_NORTH_WEST;
  else if (top && right)
    *edge = GDK_WINDOW_EDGE_NORTH_EAST;
  else if (bottom && left)
    *edge = GDK_WINDOW_EDGE_SOUTH_WEST;
  else if (bottom && right)
    *edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  else if (top)
    *edge = GDK_WINDOW_EDGE_NORTH;
  else if (bottom)
    *edge = GDK_WINDOW_EDGE_SOUTH;
  else if (left)
    *edge = GDK_WINDOW_EDGE_WEST;
  else
    *edge = GDK_WINDOW_EDGE_EAST;
  return true;
}

const char* cursorName(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    default:
      return "e-resize";
  }
}

void leaveEdge(Shell* s) {
  if (int(s->hoverEdge) < 0) return;
  GdkWindow* win = gtk_widget_get_window(GTK_WIDGET(s->view));
  if (win) gdk_window_set_cursor(win, s->savedCursor);
  if (s->savedCursor) g_object_unref(s->savedCursor);
  s->savedCursor = nullptr;
  s->hoverEdge = GdkWindowEdge(-1);
}

gboolean onMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* s = static_cast<Shell*>(data);
  GdkWindowEdge edge;
  if (!edgeAt(s, event->x, event->y, &edge)) {
    leaveEdge(s);
    return FALSE;
  }
  if (edge != s->hoverEdge) {
    GdkWindow* win = gtk_widget_get_window(widget);
    if (int(s->hoverEdge) < 0 && win) {
      s->savedCursor = gdk_window_get_cursor(win);
      if (s->savedCursor) g_object_ref(s->savedCursor);
    }
    s->hoverEdge = edge;
    GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursorName(edge));
    if (win) gdk_window_set_cursor(win, cursor);
    if (cursor) g_object_unref(cursor);
  }
  return TRUE;  // the page does not see the pointer on the resize edge
}

gboolean onLeave(GtkWidget*, GdkEventCrossing*, gpointer data) {
  leaveEdge(static_cast<Shell*>(data));
  return FALSE;
}

gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* s = static_cast<Shell*>(data);
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  GdkWindowEdge edge;
  if (edgeAt(s, event->x, event->y, &edge)) {
    gtk_window_begin_resize_drag(GTK_WINDOW(s->window), edge, int(event->button),
                                 int(event->x_root), int(event->y_root), event->time);
    return TRUE;
  }
  s->pressed = true;
  s->pressX = event->x_root;
  s->pressY = event->y_root;
  s->pressTime = event->time;
  return FALSE;
}

gboolean onButtonRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button == GDK_BUTTON_PRIMARY) static_cast<Shell*>(data)->pressed = false;
  return FALSE;
}

gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* s = static_cast<Shell*>(data);
  s->maximised = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (s->maximised) leaveEdge(s);
  return FALSE;
}

void toggleMaximise(Shell* s) {
  if (s->maximised)
    gtk_window_unmaximize(GTK_WINDOW(s->window));
  else
    gtk_window_maximize(GTK_WINDOW(s->window));
}

// ---- Messages from the page

std::string messageText(JSCValue* value) {
  if (!jsc_value_is_string(value)) return {};
  char* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// A message counts only from the program's own page in the top frame: the page must be ours,
// and the message must carry the nonce that only the top frame's injected script holds.
std::optional<Json> trustedMessage(Shell* s, JSCValue* value) {
  if (!isAppURI(webkit_web_view_get_uri(s->view))) return std::nullopt;
  auto message = parseJson(messageText(value));
  if (!message || !message->is_object()) return std::nullopt;
  if (stringMember(*message, "nonce") != s->nonce) return std::nullopt;
  return message;
}

void onWindowMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
  auto* s = static_cast<Shell*>(data);
  auto message = trustedMessage(s, value);
  if (!message) return;
  auto action = stringMember(*message, "action");
  if (action == "toggle-maximise") {
    toggleMaximise(s);
  } else if (action == "drag" && s->pressed) {
    s->pressed = false;  // the window manager takes the button over
    gtk_window_begin_move_drag(GTK_WINDOW(s->window), GDK_BUTTON_PRIMARY, int(s->pressX),
                               int(s->pressY), s->pressTime);
  }
}

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string text;
};

void sendReply(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

std::string answerText(Result<std::string> r) {
  if (r.err) return dumpJson(Json{{"error", r.err.message()}});
  return "{\"result\":" + r.value + "}";
}

gboolean onBridgeMessage(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* s = static_cast<Shell*>(data);
  JSCContext* context = jsc_value_get_context(value);
  auto message = trustedMessage(s, value);
  auto method = message ? stringMember(*message, "method") : std::nullopt;
  if (!message || !method) {
    sendReply(reply, context,
              answerText(fail("bridge calls are accepted only from the program's own page")));
    return TRUE;
  }
  if (s->closing) {
    sendReply(reply, context, answerText(fail("the program is closing")));
    return TRUE;
  }
  Json args = message->contains("args") ? (*message)["args"] : Json::array();
  auto* pending = new PendingReply{
      webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)), {}};
  App* app = s->app;
  auto finish = [pending] {
    sendReply(pending->reply, pending->context, pending->text);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    delete pending;
  };
  // Each call runs on a thread of its own; the answer goes back to the page on the GTK thread.
  Error started = s->calls.start([app, pending, finish, name = *method, args = std::move(args)] {
    pending->text = answerText(dispatchText(*app, name, args));
    postToMain(finish);
  });
  if (started) {
    pending->text = answerText(fail(started.message()));
    finish();
  }
  return TRUE;
}

// ---- Serving the interface from memory

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path;
  if (isAppURI(uri)) {
    path = std::string(uri).substr(std::string(kOrigin).size());
    path = path.substr(0, path.find_first_of("?#"));
    char* decoded = g_uri_unescape_string(path.c_str(), nullptr);
    path = decoded ? decoded : "";
    g_free(decoded);
  }
  GBytes* bytes = path.empty() ? nullptr : lookupInterfaceFile(path);
  if (!bytes) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri);
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(size));
  webkit_uri_scheme_response_set_content_type(response, mediaTypeFor(path).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---- Navigation: the program's pages stay in the window; web links go to the browser.

bool isExternalLink(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return u.starts_with("https://") || u.starts_with("http://") || u.starts_with("mailto:");
}

void openInBrowser(Shell* s, const char* uri) {
  if (!isExternalLink(uri)) return;
  GError* err = nullptr;
  if (!gtk_show_uri_on_window(GTK_WINDOW(s->window), uri, GDK_CURRENT_TIME, &err) && err)
    g_error_free(err);
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  auto* s = static_cast<Shell*>(data);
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
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(bridgeScript(boundMethodNames(), s->nonce, s->options.apiURL).c_str(),
                             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler,
                                                                         nullptr);
  webkit_user_content_manager_register_script_message_handler(content, kWindowHandler);
  g_signal_connect(content,
                   (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(onBridgeMessage), s);
  g_signal_connect(content, (std::string("script-message-received::") + kWindowHandler).c_str(),
                   G_CALLBACK(onWindowMessage), s);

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

  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), s);
  g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), s);
  g_signal_connect(view, "permission-request", G_CALLBACK(onPermissionRequest), s);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(onMotion), s);
  g_signal_connect(view, "leave-notify-event", G_CALLBACK(onLeave), s);
  g_signal_connect(view, "button-press-event", G_CALLBACK(onButtonPress), s);
  g_signal_connect(view, "button-release-event", G_CALLBACK(onButtonRelease), s);
  return view;
}

// ---- GtkContext

void GtkContext::Minimise() {
  onMain([this] { gtk_window_iconify(GTK_WINDOW(shell_->window)); });
}
void GtkContext::Maximise() {
  onMain([this] { gtk_window_maximize(GTK_WINDOW(shell_->window)); });
}
void GtkContext::Unmaximise() {
  onMain([this] { gtk_window_unmaximize(GTK_WINDOW(shell_->window)); });
}
void GtkContext::ToggleMaximise() {
  onMain([this] { toggleMaximise(shell_); });
}
bool GtkContext::IsMaximised() {
  return onMain([this] { return shell_->maximised; });
}
void GtkContext::Quit() {
  onMain([] {
    if (gtk_main_level() > 0) gtk_main_quit();  // a second quit while closing does nothing
  });
}

struct DialogWait {
  Shell* shell = nullptr;
  GtkNativeDialog* dialog = nullptr;
  std::promise<Result<std::string>> done;
};

// Answers a dialog's caller and lets the dialog go (GTK thread).
void finishDialog(GtkNativeDialog* dialog, DialogWait* wait, Result<std::string> answer) {
  g_signal_handlers_disconnect_by_data(dialog, wait);
  wait->shell->openDialogs.erase(wait);
  wait->done.set_value(std::move(answer));
  delete wait;
  g_object_unref(dialog);
}

void onDialogResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* wait = static_cast<DialogWait*>(data);
  Result<std::string> answer = std::string();
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name)
      answer = std::string(name);
    else
      answer = fail("the chosen location is not a local file");
    g_free(name);
  }
  finishDialog(dialog, wait, std::move(answer));
}

Result<std::string> GtkContext::runDialog(GtkFileChooserAction action, const std::string& title,
                                          const std::string& suggestedName) {
  auto* wait = new DialogWait;
  wait->shell = shell_;
  auto answer = wait->done.get_future();
  postToMain([this, wait, action, title, suggestedName] {
    if (shell_->closing) {  // the window is gone: as if cancelled
      wait->done.set_value(std::string());
      delete wait;
      return;
    }
    const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE            ? "_Save"
                         : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select"
                                                                           : "_Open";
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(shell_->window), action, accept, "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!suggestedName.empty()) gtk_file_chooser_set_current_name(chooser, suggestedName.c_str());
    }
    if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER)
      gtk_file_chooser_set_create_folders(chooser, TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(onDialogResponse), wait);
    shell_->openDialogs.insert(wait);
    wait->dialog = GTK_NATIVE_DIALOG(dialog);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return answer.get();
}

Result<std::string> GtkContext::OpenFileDialog(const std::string& title) {
  return runDialog(GTK_FILE_CHOOSER_ACTION_OPEN, title, "");
}
Result<std::string> GtkContext::SaveFileDialog(const std::string& title,
                                               const std::string& suggestedName) {
  return runDialog(GTK_FILE_CHOOSER_ACTION_SAVE, title, suggestedName);
}
Result<std::string> GtkContext::ChooseFolder(const std::string& title) {
  return runDialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, "");
}

// After the main loop has ended: the window goes at once, open dialogs are cancelled, and the
// calls still running end (those that wait for the GTK thread are served meanwhile) and are
// joined, so none outlives the App.
void closeShell(Shell* s) {
  s->closing = true;
  gtk_widget_hide(s->window);
  std::vector<DialogWait*> open(s->openDialogs.begin(), s->openDialogs.end());
  for (DialogWait* wait : open) {
    GtkNativeDialog* dialog = wait->dialog;
    gtk_native_dialog_hide(dialog);
    finishDialog(dialog, wait, std::string());
  }
  while (s->calls.running() > 0) g_main_context_iteration(nullptr, TRUE);
  s->calls.close();
}

}  // namespace

Error runShell(App& app, const ShellOptions& options) {
  g_set_prgname("corbellane-app");
  g_set_application_name("corbellane-app");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");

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
  webkit_web_context_register_uri_scheme(s->web, kScheme, onSchemeRequest, s, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s->web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  g_signal_connect(s->web, "download-started", G_CALLBACK(onDownloadStarted), s);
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
  g_signal_connect(s->window, "delete-event", G_CALLBACK(onDelete), s);
  g_signal_connect(s->window, "window-state-event", G_CALLBACK(onWindowState), s);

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
