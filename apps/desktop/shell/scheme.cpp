/*
 * Answers the page's requests for the program's own scheme from the built-in files. serveInterface
 * registers the handler on a web context; each request is then cut down to a decoded path, looked
 * up, and finished either with a stream over the bytes or with a not-found error.
 */
#include "shell/scheme.h"

#include <string>

#include "shell/resources.h"
#include "shell/shell_state.h"

namespace corb::desktop {
namespace {

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path;
  if (isAppURI(uri)) {
    path = std::string(uri).substr(std::string(kOrigin).size());
    // Cut before decoding, so an escaped "%3F" stays part of the name: "/a%20b.js?v=1" becomes
    // "/a%20b.js", then "/a b.js".
    path = path.substr(0, path.find_first_of("?#"));
    char* decoded = g_uri_unescape_string(path.c_str(), nullptr);
    path = decoded ? decoded : "";
    g_free(decoded);
  }
  // A foreign URI or a malformed escape leaves the path empty; it must stop here, because
  // lookupInterfaceFile would answer an empty path with the index page.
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

}  // namespace

void serveInterface(WebKitWebContext* web) {
  webkit_web_context_register_uri_scheme(web, kScheme, onSchemeRequest, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace corb::desktop
