// The address a request comes from. Behind a reverse proxy on the same machine every
// connection comes from the proxy, so for connections from proxies the operator trusts, the
// client is read from X-Forwarded-For; from anyone else that header is ignored, as anybody can
// write it.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace corb::server {

// The client's address. `peer` is the connection's address, `forwardedFor` every
// X-Forwarded-For value joined by commas in the order received. For a trusted peer the client is
// the right-most forwarded address that is not itself a trusted proxy (addresses further left
// were written by the client and prove nothing); when every hop is trusted the client is the
// left-most of them, and without the header the peer itself. nullopt when a hop that has to be
// read is not an IP address.
std::optional<std::string> clientAddress(const std::string& peer, std::string_view forwardedFor,
                                         const std::set<std::string>& trustedProxies);

// Whether the text is an IPv4 or IPv6 address.
bool isIpAddress(const std::string& text);

}  // namespace corb::server
