/*
 * Builds the server's Settings from defaults, environment variables and command-line flags.
 * loadSettings reads the environment first and then walks argv, so a flag overwrites what its
 * variable set. Both sources go through the same parsers, which report a bad value as an error,
 * and the first error ends the load. A malformed variable therefore stops the load even when a
 * valid flag for the same setting follows.
 */
#include "config.h"

#include <cstdlib>
#include <string_view>

#include "http/client_address.h"

namespace corb::server {
namespace {

// An unset variable and one set to nothing both come back as "", so callers treat them alike and
// keep the default.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Accepts plain decimal digits only: a sign, a blank or a unit fails. `out` is written only on
// success, so a refused value leaves the caller's number as it was.
bool parseInt(std::string_view text, int64_t min, int64_t max, int64_t& out) {
  // Eighteen digits reach at most 999999999999999999, which fits int64_t, so the loop below cannot
  // overflow before the range check.
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < min || v > max) return false;
  out = v;
  return true;
}

Error parseListen(const std::string& text, Settings& s) {
  // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:8080"
  // splits into "[::1]" and "8080".
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0)
    return fail("--listen wants HOST:PORT, got " + text);
  int64_t port = 0;
  if (!parseInt(std::string_view(text).substr(colon + 1), 0, 65535, port)) {
    return fail("--listen has a bad port: " + text);
  }
  s.host = text.substr(0, colon);
  // Brackets only delimit an IPv6 host in the text, so "[::1]" is stored as "::1". A bare "[]" is
  // too short to match and stays as it is.
  if (s.host.size() > 2 && s.host.front() == '[' && s.host.back() == ']') {
    s.host = s.host.substr(1, s.host.size() - 2);
  }
  s.port = static_cast<int>(port);
  return {};
}

// A comma-separated list, blanks around entries dropped.
std::vector<std::string> splitList(const std::string& t) {
  std::vector<std::string> out;
  size_t from = 0;
  // `<=` lets the last item through: with no comma left, `comma` becomes the size and `from` ends
  // one past it, which stops the loop. For "a, ,b" the result is "a" and "b".
  while (from <= t.size()) {
    size_t comma = t.find(',', from);
    if (comma == std::string::npos) comma = t.size();
    std::string item = t.substr(from, comma - from);
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (!item.empty()) out.push_back(item);
    from = comma + 1;
  }
  return out;
}

Error parseTrustedProxies(const std::string& text, const char* source, Settings& s) {
  // Replaces the list rather than adding to it, so the flag overrides the variable and a repeated
  // flag keeps its last value.
  s.trustedProxies = splitList(text);
  for (const auto& ip : s.trustedProxies) {
    if (!isIpAddress(ip)) return fail(std::string(source) + " wants IP addresses, got " + ip);
  }
  return {};
}

}  // namespace

std::string usageText() {
  return "usage: corbellane-server --data-dir DIR [--listen HOST:PORT] [--demo]\n"
         "                         [--trusted-proxy ADDR[,ADDR...]]\n"
         "\n"
         "  --data-dir DIR       folder of the books (database, uploads, keys); CORB_DATA_DIR\n"
         "  --listen HOST:PORT   address to serve on (default 127.0.0.1:8080); CORB_LISTEN\n"
         "  --demo               seed a demo company once; CORB_DEMO=1\n"
         "  --trusted-proxy ADDR[,ADDR...]\n"
         "                       reverse proxies whose X-Forwarded-For names the client;\n"
         "                       CORB_TRUSTED_PROXIES\n"
         "  --unban ADDRESS      lift the ban of an address and exit\n"
         "\n"
         "Environment:\n"
         "  SETUP_TOKEN          when set, the first-run setup must present this token\n"
         "  DEMO_PASSWORD        password of the demo owner (random and printed when unset)\n"
         "  CORB_PUBLIC_URL      address clients use to reach the server (for upload links)\n"
         "  CORB_THREADS         request worker threads (default 8)\n"
         "  CORB_MAX_UPLOAD_MB   largest accepted upload in MB (default 10)\n"
         "  CORB_ACCESS_SECONDS  lifetime of an access token in seconds (default 900)\n"
         "  CORB_REFRESH_DAYS    lifetime of a sign-in's refresh token in days (default 30)\n"
         "  CORB_RATE_LIMIT      requests per minute from one address (default 1200; 0: off)\n"
         "  CORB_EXEMPT_IPS      addresses never limited or banned (default 127.0.0.1,::1;\n"
         "                       \"none\" for no exemption)\n"
         "  CORB_MAX_RECORD_KB   largest synchronised record in KB (default 1024)\n";
}

Result<Settings> loadSettings(int argc, char** argv) {
  Settings s;
  s.dataDir = env("CORB_DATA_DIR");
  s.setupToken = env("SETUP_TOKEN");
  s.demoPassword = env("DEMO_PASSWORD");
  s.publicUrl = env("CORB_PUBLIC_URL");
  s.demo = env("CORB_DEMO") == "1";
  if (std::string l = env("CORB_LISTEN"); !l.empty()) {
    if (Error e = parseListen(l, s)) return e;
  }
  int64_t n = 0;
  if (std::string t = env("CORB_THREADS"); !t.empty()) {
    if (!parseInt(t, 1, 256, n)) return fail("CORB_THREADS must be a number from 1 to 256");
    s.threads = static_cast<int>(n);
  }
  if (std::string t = env("CORB_MAX_UPLOAD_MB"); !t.empty()) {
    if (!parseInt(t, 1, 1024, n)) return fail("CORB_MAX_UPLOAD_MB must be a number from 1 to 1024");
    // Megabytes to bytes: 10 becomes 10485760. The shift is done in int64_t, and the cap of 1024
    // gives 2^30.
    s.maxUploadBytes = n << 20;
  }
  if (std::string t = env("CORB_ACCESS_SECONDS"); !t.empty()) {
    if (!parseInt(t, 1, 86400, n))
      return fail("CORB_ACCESS_SECONDS must be a number from 1 to 86400");
    s.accessTokenSeconds = static_cast<int>(n);
  }
  if (std::string t = env("CORB_REFRESH_DAYS"); !t.empty()) {
    if (!parseInt(t, 1, 365, n)) return fail("CORB_REFRESH_DAYS must be a number from 1 to 365");
    s.refreshTokenDays = static_cast<int>(n);
  }
  if (std::string t = env("CORB_RATE_LIMIT"); !t.empty()) {
    if (!parseInt(t, 0, 1000000, n)) return fail("CORB_RATE_LIMIT must be a number from 0");
    s.rateLimitPerMinute = n;
  }
  if (std::string t = env("CORB_EXEMPT_IPS"); !t.empty()) {
    // A given list replaces the built-in loopback addresses, so they must be named again to stay
    // exempt; "none" leaves the list empty.
    s.exemptIps.clear();
    if (t != "none") s.exemptIps = splitList(t);
  }
  if (std::string t = env("CORB_TRUSTED_PROXIES"); !t.empty()) {
    if (Error e = parseTrustedProxies(t, "CORB_TRUSTED_PROXIES", s)) return e;
  }
  if (std::string t = env("CORB_MAX_RECORD_KB"); !t.empty()) {
    if (!parseInt(t, 1, 1 << 20, n)) {
      return fail("CORB_MAX_RECORD_KB must be a number from 1 to 1048576");
    }
    s.maxRecordBytes = n << 10;
  }
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Takes "--flag=value" or "--flag value". The second form advances `i` past the value, so call
    // it once per flag, after `is` has matched.
    auto value = [&](std::string_view flag) -> Result<std::string> {
      if (a.size() > flag.size() && a.substr(0, flag.size()) == flag && a[flag.size()] == '=') {
        return std::string(a.substr(flag.size() + 1));
      }
      if (i + 1 >= argc) return fail(std::string(flag) + " needs a value");
      return std::string(argv[++i]);
    };
    // Requiring '=' right after the name keeps a longer word such as "--listening" from passing as
    // "--listen".
    auto is = [&](std::string_view flag) {
      return a == flag ||
             (a.size() > flag.size() && a.substr(0, flag.size()) == flag && a[flag.size()] == '=');
    };
    if (is("--data-dir")) {
      auto v = value("--data-dir");
      if (!v.ok()) return v.err;
      s.dataDir = v.value;
    } else if (is("--listen")) {
      auto v = value("--listen");
      if (!v.ok()) return v.err;
      if (Error e = parseListen(v.value, s)) return e;
    } else if (is("--unban")) {
      auto v = value("--unban");
      if (!v.ok()) return v.err;
      s.unban = v.value;
    } else if (is("--trusted-proxy")) {
      auto v = value("--trusted-proxy");
      if (!v.ok()) return v.err;
      if (Error e = parseTrustedProxies(v.value, "--trusted-proxy", s)) return e;
    } else if (a == "--demo") {
      s.demo = true;
    } else if (a == "--help" || a == "-h") {
      return fail("");
    } else {
      return fail("unknown flag " + std::string(a));
    }
  }
  // Checked after both sources are read, since either may supply it. An empty "--data-dir="
  // overrides the variable and fails here.
  if (s.dataDir.empty()) return fail("--data-dir is required");
  return s;
}

}  // namespace corb::server
