/*
 * Splits an address into scheme, host and decoded path, and decides whether updates may be fetched
 * from it. parseWebAddress narrows one view step by step: the fragment goes first, then scheme,
 * query and authority, and what is left is the path. That order settles what a ':' or '?' means at
 * each point. Escapes are decoded only after the splitting, and updateAddress then adds the
 * demands for a host and for https.
 */
#include "updater/address.h"

#include <cctype>

#include "corb/strings.h"

namespace corb::updater {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "%20" into 2 * 16 + 0 = 32, a space. Decoded bytes are not checked, so "%2F" comes out as
// a real '/' and callers must expect that in a path.
std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Two characters must follow the '%': in "a%4" i is 1 and 1 + 2 reaches the size 3, so it is
    // refused.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]);
    int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// ":" followed by digits, or nothing.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port.front() != ':') return false;
  // A lone ":" leaves nothing to loop over and passes.
  for (char c : port.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

// Bytes from 0x80 up pass, so UTF-8 host names are accepted. '%' passes too; parseHost checks the
// escapes themselves.
bool allowedInHost(unsigned char c) {
  if (c >= 0x80 || std::isalnum(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '[':
    case ']':
    case '<':
    case '>':
    case '"':
    case '%':
      return true;
    default:
      return false;
  }
}

bool allowedInUserinfo(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case ':':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case '%':
    case '@':
      return true;
    default:
      return false;
  }
}

std::optional<std::string> parseHost(std::string_view host) {
  if (host.starts_with("[")) {
    size_t close = host.find(']');
    // The port is looked for after the bracket because an IPv6 address has colons of its own:
    // "[::1]:8443" leaves ":8443".
    if (close == std::string_view::npos || !validOptionalPort(host.substr(close + 1)))
      return std::nullopt;
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!validOptionalPort(host.substr(colon))) return std::nullopt;
  }
  for (char c : host)
    if (!allowedInHost(static_cast<unsigned char>(c))) return std::nullopt;
  // Decoded only to test the escapes; the host is returned as written.
  if (!percentDecode(host)) return std::nullopt;
  return std::string(host);
}

}  // namespace

std::optional<WebAddress> parseWebAddress(std::string_view text) {
  // Done on the whole text, since the query is later dropped without being looked at.
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::nullopt;
  }
  std::string_view rest = text;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    if (!percentDecode(rest.substr(hash + 1))) return std::nullopt;
    rest = rest.substr(0, hash);
  }

  WebAddress out;
  for (size_t i = 0; i < rest.size(); ++i) {
    auto c = static_cast<unsigned char>(rest[i]);
    if (std::isalpha(c)) continue;
    if (std::isdigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing scheme
      for (char s : rest.substr(0, i))
        out.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(s)));
      rest = rest.substr(i + 1);
    }
    break;
  }

  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (!rest.starts_with("/")) {
    // "https:updates.example" ends here with an empty host, which updateAddress refuses.
    if (!out.scheme.empty()) return out;  // opaque form such as "mailto:x@y": no host
    size_t colon = rest.find(':');
    if (colon != std::string_view::npos && colon < rest.find('/')) return std::nullopt;
  }
  // After a scheme, "///feed" means an empty host followed by the path "/feed"; without one it is
  // all path.
  if ((!out.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    std::string_view hostPart = authority;
    // The last '@' separates, so "a@b@h" has the host "h".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      for (char c : authority.substr(0, at))
        if (!allowedInUserinfo(static_cast<unsigned char>(c))) return std::nullopt;
      if (!percentDecode(authority.substr(0, at))) return std::nullopt;
      hostPart = authority.substr(at + 1);
    }
    auto host = parseHost(hostPart);
    if (!host) return std::nullopt;
    out.host = *host;
  }
  auto path = percentDecode(rest);
  if (!path) return std::nullopt;
  out.path = *path;
  return out;
}

Result<WebAddress> updateAddress(std::string_view text, bool allowInsecure) {
  auto address = parseWebAddress(text);
  if (!address || address->host.empty())
    return Error(ErrorCode::Invalid, quote(text) + " is not a web address");
  if (address->scheme == "https" || (address->scheme == "http" && allowInsecure)) return *address;
  return Error(ErrorCode::Invalid,
               "update addresses must be https (got " + quote(address->scheme) + ")");
}

}  // namespace corb::updater
