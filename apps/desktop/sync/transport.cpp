// Requests to the accounting server: addresses, the access token, error answers and the probe.
#include "corb/strings.h"
#include "state.h"

namespace corb::sync {

Error attachAuth(State& s, http::Request& request, std::string* used) {
  if (used) used->clear();
  if (!s.getToken) return {};
  auto token = s.getToken();  // once per request, so a renewed token is used from the next one
  if (!token.ok()) return token.err;
  if (!token.value.empty()) request.headers.emplace_back("Authorization", "Bearer " + token.value);
  if (used) *used = token.value;
  return {};
}

namespace {

void replaceAuthorization(http::Request& request, const std::string& token) {
  std::erase_if(request.headers, [](const auto& h) { return h.first == "Authorization"; });
  request.headers.emplace_back("Authorization", "Bearer " + token);
}

// Whether this token may be renewed: not after the server refused to renew this very token
// (presenting a spent refresh token again would end the session on the server).
bool mayRenew(State& s, const std::string& token) {
  std::lock_guard lock(s.autoMu);
  return !(s.refusedToken && *s.refusedToken == token);
}

void noteRefusedRenewal(State& s, const std::string& token) {
  std::lock_guard lock(s.autoMu);
  s.refusedToken = token;
}

}  // namespace

Result<http::Response> sendAuthorized(State& s, http::Request request) {
  std::string token;
  if (Error err = attachAuth(s, request, &token)) return err;
  auto answer = s.http->send(request);
  if (!answer.ok() || answer.value.status != 401 || !s.renew || !mayRenew(s, token)) return answer;
  Renewal renewal = s.renew(token);
  if (renewal.outcome == RenewalOutcome::Refused) noteRefusedRenewal(s, token);
  // Not renewed: the request fails with the server's own answer, as it would without renewal.
  if (renewal.outcome != RenewalOutcome::Renewed) return answer;
  replaceAuthorization(request, renewal.accessToken);
  return s.http->send(request);  // once: a second 401 is the answer
}

Result<std::string> doRequest(State& s, http::Request request) {
  std::string path = http::urlPath(request.url);
  auto answer = sendAuthorized(s, std::move(request));
  if (!answer.ok()) return answer.err;
  if (answer.value.status >= 400) {
    return Error("api " + path + ": " + std::to_string(answer.value.status) + ": " +
                 answer.value.body);
  }
  return std::move(answer.value.body);
}

bool isForbidden(const Error& err) {
  // The text doRequest builds: "api <path>: 403: <body>".
  const std::string& m = err.message();
  if (!m.starts_with("api ")) return false;
  size_t at = m.find(": 403: ");
  return at != std::string::npos && m.find(": ") == at;
}

Result<std::string> doGET(State& s, const std::string& url) {
  return doRequest(s, http::Request{.method = "GET", .url = url});
}

Result<std::string> doPOST(State& s, const std::string& url, std::string body) {
  return doRequest(s, http::Request{.method = "POST",
                                    .url = url,
                                    .headers = {{"Content-Type", "application/json"}},
                                    .body = std::move(body)});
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
