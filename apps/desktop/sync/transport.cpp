// Requests to the accounting server: addresses, the access token, error answers and the probe.
#include "corb/strings.h"
#include "state.h"

namespace corb::sync {

Error attachAuth(State& s, http::Request& request) {
  if (!s.getToken) return {};
  auto token = s.getToken();  // once per request, so a renewed token is used from the next one
  if (!token.ok()) return token.err;
  if (!token.value.empty()) request.headers.emplace_back("Authorization", "Bearer " + token.value);
  return {};
}

Result<std::string> doRequest(State& s, const http::Request& request) {
  auto answer = s.http->send(request);
  if (!answer.ok()) return answer.err;
  if (answer.value.status >= 400) {
    return Error("api " + http::urlPath(request.url) + ": " + std::to_string(answer.value.status) +
                 ": " + answer.value.body);
  }
  return std::move(answer.value.body);
}

Result<std::string> doGET(State& s, const std::string& url) {
  http::Request request{.method = "GET", .url = url};
  if (Error err = attachAuth(s, request)) return err;
  return doRequest(s, request);
}

Result<std::string> doPOST(State& s, const std::string& url, const Json& value) {
  std::string body;
  try {
    body = value.dump();
  } catch (const Json::exception& e) {
    return Error(e.what());
  }
  http::Request request{.method = "POST",
                        .url = url,
                        .headers = {{"Content-Type", "application/json"}},
                        .body = std::move(body)};
  if (Error err = attachAuth(s, request)) return err;
  return doRequest(s, request);
}

std::string errorMessage(std::string_view body) {
  auto fallback = [&] { return cutBytes(trimUnicodeSpace(body), kErrorBodyLimit); };
  auto parsed = parseJson(body);
  if (!parsed || !(parsed->is_object() || parsed->is_null())) return fallback();
  const Json* message = member(*parsed, "message");
  const Json* error = member(*parsed, "error");
  if (message && !message->is_null() && !message->is_string()) return fallback();
  if (error && !error->is_null() && !error->is_object()) return fallback();
  const Json* inner = error ? member(*error, "message") : nullptr;
  if (inner && !inner->is_null() && !inner->is_string()) return fallback();
  if (inner && inner->is_string() && !inner->get_ref<const std::string&>().empty())
    return inner->get<std::string>();
  if (message && message->is_string() && !message->get_ref<const std::string&>().empty())
    return message->get<std::string>();
  return fallback();
}

std::string jsonErrorText(const std::string& what) {
  size_t close = what.find("] ");
  if (what.starts_with("[json.exception.") && close != std::string::npos)
    return what.substr(close + 2);
  return what;
}

bool reachable(State& s) {
  http::Client probe(http::ClientOptions{
      .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kProbeTimeout)});
  http::Request request{.method = "GET", .url = s.apiURL + "/health"};
  request.onBody = [](std::string_view) { return true; };  // the body is not read
  auto answer = probe.send(request);
  return answer.ok() && answer.value.status < 500;
}

}  // namespace corb::sync
