/*
 * Carries messages from the page's injected script to the host and sends the answers back.
 * bridgeContentManager installs the script and connects one handler per message kind, and both
 * handlers turn away what trustedMessage does not accept. A window message acts at once on the GTK
 * thread and gets no answer. A bridge call goes to s->calls with a PendingReply, whose finish
 * function later sends the text and frees everything on the GTK thread.
 */
#include "shell/bridge_transport.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <optional>

#include "bridge/dispatcher.h"
#include "corb/json.h"
#include "shell/bridge_script.h"
#include "shell/frame.h"
#include "shell/main_thread.h"

namespace corb::desktop {
namespace {

// A value that is not a string gives empty text, which trustedMessage then refuses because it is
// not a JSON object.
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
  // A missing nonce comes back as an empty optional, which never equals a string, so it is refused
  // like a wrong one.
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
  } else if (action == "drag") {
    beginMoveFromPage(s);
  }
}

// Holds a reference to both objects from the request until finish, which releases them and deletes
// this.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string text;
};

void sendReply(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  // The bytes only borrow text, so text must stay alive through this call.
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// The answer is already JSON text (record lists are joined straight from the store), so it is
// placed into the reply as it is.
std::string answerText(Result<std::string> r) {
  if (r.err) return dumpJson(Json{{"error", r.err.message()}});
  // A value of [1,2] becomes {"result":[1,2]}; the value must be non-empty JSON text, or parsing
  // the reply in the page throws.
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
  // Checked before a thread is started, so a call that arrives during closing still gets an answer
  // but begins no new work.
  if (s->closing) {
    sendReply(reply, context, answerText(fail(ErrorCode::Unavailable, "the program is closing")));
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
  // The call's function did not run, so nothing else will finish pending; this is already the GTK
  // thread, so the reply goes out directly.
  if (started) {
    pending->text = answerText(started);
    finish();
  }
  return TRUE;
}

}  // namespace

std::string randomNonce() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no randomness: nothing is safe
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Each byte gives two hex digits, high half first: 0xa7 becomes "a7", so 16 bytes make 32
  // characters.
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

WebKitUserContentManager* bridgeContentManager(Shell* s) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The two null lists set no address filter, so the script enters whatever page the top frame
  // loads; the address check in trustedMessage covers that case.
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
  return content;
}

}  // namespace corb::desktop
