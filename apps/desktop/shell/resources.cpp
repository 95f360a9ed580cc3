/*
 * Finds interface files in a resource bundle linked into the program and names their media type.
 * Both lookups take the same request path, and each maps "/" or an empty path to the index page by
 * itself, so bytes and type agree when a caller passes one path to both.
 */
#include "shell/resources.h"

#include <gio/gio.h>

#include <array>
#include <utility>

extern "C" GResource* corb_ui_get_resource(void);
extern "C" void corb_ui_register_resource(void);

namespace corb::desktop {

// A non-null result is a reference the caller owns and must release with g_bytes_unref.
GBytes* lookupInterfaceFile(std::string_view path) {
  std::string name(path);
  if (name.empty() || name == "/") name = "/index.html";
  if (name.front() != '/') return nullptr;
  // Resource paths have no "." or ".." segments; a request that carries one names nothing.
  if (name.find("/./") != std::string::npos || name.find("/../") != std::string::npos ||
      name.ends_with("/..") || name.ends_with("/."))
    return nullptr;
  // The static initialiser registers the bundle once, on the first lookup that gets this far, even
  // if several threads arrive together.
  static GResource* files = [] {
    corb_ui_register_resource();
    return corb_ui_get_resource();
  }();
  std::string full = "/app/corbellane/ui" + name;
  return g_resource_lookup_data(files, full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

std::string mediaTypeFor(std::string_view path) {
  // The size must equal the number of entries: a spare slot would hold an empty extension, which
  // every name ends with, so unmatched names would get an empty type.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
  }};
  std::string_view name = path == "/" || path.empty() ? std::string_view("/index.html") : path;
  for (const auto& [ext, type] : kTypes)
    if (name.ends_with(ext)) return std::string(type);
  if (name.ends_with(".txt")) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace corb::desktop
