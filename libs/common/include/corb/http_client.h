// HTTP client on libcurl, shared by every thread of a program. Idle connections are kept for
// reuse. Transport failures come back as errors; every answer, whatever its status, comes back
// as a response.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corb/error.h"

namespace corb::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  // Limit for the whole exchange; zero means the client's own limit.
  std::chrono::milliseconds timeout{0};
  bool followRedirects = true;
  long maxRedirects = 10;
  // When set, the body is handed over in pieces instead of being collected; returning false
  // aborts the transfer with the error "aborted by callback".
  std::function<bool(std::string_view)> onBody;
  // When set, called with the status and headers of every answer (followed redirects included)
  // as soon as its headers are complete, before its body; returning false aborts the transfer
  // with the error "aborted by callback".
  std::function<bool(long status, const Headers& headers)> onHeaders;
  // Abandon the transfer when no byte arrives for this long (zero: never).
  std::chrono::seconds stallTimeout{0};
};

struct Response {
  long status = 0;
  std::string body;
  Headers headers;          // names as sent by the server
  std::string redirectUrl;  // target of a redirect that was not followed
  std::string effectiveUrl;

  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

struct ClientOptions {
  // Limit for every request that sets none itself; zero means none.
  std::chrono::milliseconds timeout{0};
  // Extra certificate authority to trust (PEM file). Tests only; empty in the product.
  std::string caFile;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Fails only when no complete answer arrived: connection failure, time limit, TLS failure,
  // a malformed address or an aborted transfer. The message reads like
  // `Get "http://host/path": <reason>`.
  Result<Response> send(const Request& request);

  const ClientOptions& options() const { return options_; }

 private:
  void* takeHandle();
  void returnHandle(void* handle);

  ClientOptions options_;
  std::mutex mu_;
  std::vector<void*> idle_;
};

// The path of an address without query or fragment: "http://h:1/api/x?y" gives "/api/x".
std::string urlPath(std::string_view url);

}  // namespace corb::http
