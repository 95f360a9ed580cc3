// What the request path tells its observers, and what it asks before routing: served requests
// (for performance figures), security events (for bans, threats and account alerts), and
// admission of an address (bans, the rate limit).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corb::server {

// One served request, for observers such as performance figures.
struct RequestRecord {
  std::string method;
  std::string route;  // the route pattern, or "" when no route matched
  int status = 0;
  int64_t micros = 0;
  std::string ip;
};

// A security-relevant event (failed sign-in, refused refresh-token reuse, lock-out).
struct SecurityEvent {
  // "login_failed", "login_locked", "login_succeeded" (detail: User-Agent), "refresh_reuse",
  // "totp_disabled"
  std::string type;
  std::string ip;
  std::string userId;
  std::string detail;
};

// Why a request from an address is refused before it is routed.
struct Refusal {
  int status = 429;
  std::string code;
  std::string message;
  int64_t retryAfterSeconds = 0;
};

// Observers registered before the server starts serving; called on request threads.
struct Hooks {
  std::vector<std::function<void(const RequestRecord&)>> onRequest;
  std::vector<std::function<void(const SecurityEvent&)>> onSecurity;
  // Consulted before routing; a refusal answers the request from that address at once.
  std::vector<std::function<std::optional<Refusal>(const std::string& ip)>> admit;

  void security(const SecurityEvent& e) const {
    for (const auto& fn : onSecurity) fn(e);
  }
};

}  // namespace corb::server
