/*
 * Splits the forwarded list at its commas and walks it from the right, past the trusted proxies,
 * to the address the nearest of them saw.
 */
#include "http/client_address.h"

#include <arpa/inet.h>

#include <vector>

namespace corb::server {

bool isIpAddress(const std::string& text) {
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

std::optional<std::string> clientAddress(const std::string& peer, std::string_view forwardedFor,
                                         const std::set<std::string>& trustedProxies) {
  if (!trustedProxies.count(peer)) return peer;
  std::vector<std::string> hops;
  size_t from = 0;
  // With <=, an empty list or a trailing comma gives one more empty hop, which is dropped; from
  // then passes the size and ends the loop.
  while (from <= forwardedFor.size()) {
    size_t comma = forwardedFor.find(',', from);
    if (comma == std::string_view::npos) comma = forwardedFor.size();
    std::string_view hop = forwardedFor.substr(from, comma - from);
    while (!hop.empty() && (hop.front() == ' ' || hop.front() == '\t')) hop.remove_prefix(1);
    while (!hop.empty() && (hop.back() == ' ' || hop.back() == '\t')) hop.remove_suffix(1);
    if (!hop.empty()) hops.emplace_back(hop);
    from = comma + 1;
  }
  if (hops.empty()) return peer;
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    // Hops left of the answer are never checked, so a malformed one there does no harm.
    if (!isIpAddress(*it)) return std::nullopt;
    if (!trustedProxies.count(*it)) return *it;
  }
  return hops.front();
}

}  // namespace corb::server
