// Server settings: command-line flags first, then environment variables, then defaults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corb/error.h"

namespace corb::server {

struct Settings {
  std::string dataDir;             // --data-dir / CORB_DATA_DIR (required)
  std::string host = "127.0.0.1";  // --listen / CORB_LISTEN host part
  int port = 8080;                 // --listen port part; 0 picks a free port
  bool demo = false;               // --demo / CORB_DEMO=1
  std::string setupToken;          // SETUP_TOKEN: required by the first-run setup when set
  std::string demoPassword;        // DEMO_PASSWORD: the demo owner's password (random when empty)
  std::string publicUrl;           // CORB_PUBLIC_URL: address clients reach this server at
  int threads = 8;                 // CORB_THREADS: request worker threads
  int64_t maxUploadBytes = 10 << 20;  // CORB_MAX_UPLOAD_MB
  int accessTokenSeconds = 15 * 60;   // CORB_ACCESS_SECONDS
  int refreshTokenDays = 30;          // CORB_REFRESH_DAYS
  bool quiet = false;                 // no start-up lines (tests)
  // Requests an address may send in one minute before it is refused (429); 0 switches the
  // limit off. CORB_RATE_LIMIT.
  int64_t rateLimitPerMinute = 1200;
  // Addresses never rate-limited or banned (the machine itself). CORB_EXEMPT_IPS, comma list;
  // "none" exempts nobody.
  std::vector<std::string> exemptIps = {"127.0.0.1", "::1"};
  // Reverse proxies whose X-Forwarded-For names the client (--trusted-proxy /
  // CORB_TRUSTED_PROXIES, comma list). Empty: the header is never believed.
  std::vector<std::string> trustedProxies;
  // Largest `data` of one synchronised record, as JSON text; a larger change is refused.
  // CORB_MAX_RECORD_KB.
  int64_t maxRecordBytes = 1 << 20;
  int jobWorkers = 2;                // background job threads (files, backups)
  int64_t backupRetrySeconds = 120;  // a failed scheduled backup is tried once more after this
  std::string unban;                 // --unban ADDRESS: lift the address's ban and exit
};

// Reads flags (argv) over the environment. Fails with a message for the user.
Result<Settings> loadSettings(int argc, char** argv);

// The flags and variables, for --help.
std::string usageText();

}  // namespace corb::server
