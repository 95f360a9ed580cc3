#include "corb/http_client.h"

#include <curl/curl.h>
#include <poll.h>

#include <cctype>
#include <cstring>

namespace corb::http {
namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// "GET" -> "Get", the way failures name the request.
std::string methodWord(const std::string& method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    out += static_cast<char>(i == 0 ? std::toupper(static_cast<unsigned char>(c))
                                    : std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

struct Transfer {
  const Request* request;
  Response* response;
  CURL* curl;
  bool aborted = false;
  bool headersDone = false;   // the current answer's headers were handed to onHeaders
  bool headersEnded = false;  // the current answer's header block reached its blank line
  // Stall watch: when a byte last moved either way, and the counts seen then.
  std::chrono::steady_clock::time_point lastMoved = std::chrono::steady_clock::now();
  curl_off_t lastDown = 0;
  curl_off_t lastUp = 0;
  bool stalled = false;
};

int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
  if (dlnow != t->lastDown || ulnow != t->lastUp) {
    t->lastDown = dlnow;
    t->lastUp = ulnow;
    t->lastMoved = now;
    return 0;
  }
  if (now - t->lastMoved >= t->request->stallTimeout) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->request->onBody) {
    if (!t->request->onBody(std::string_view(data, n))) {
      t->aborted = true;
      return 0;
    }
    return n;
  }
  t->response->body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->response->headers.clear();  // a new answer (after a redirect or 100 Continue)
    t->headersDone = false;
    t->headersEnded = false;
    return n;
  }
  if (line == "\r\n" || line == "\n") {  // the end of one answer's headers (or its trailers)
    t->headersEnded = true;
    if (t->request->onHeaders && !t->headersDone) {
      t->headersDone = true;
      long status = 0;
      curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200 && !t->request->onHeaders(status, t->response->headers)) {
        t->aborted = true;
        return 0;
      }
    }
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' '))
      s.remove_suffix(1);
    return s;
  };
  t->response->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                    std::string(trim(line.substr(colon + 1))));
  return n;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalsIgnoreCase(k, name)) return v;
  return std::nullopt;
}

std::string urlPath(std::string_view url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string_view::npos ? 0 : url.find('/', scheme + 3);
  if (start == std::string_view::npos) return "";
  size_t end = url.find_first_of("?#", start);
  return std::string(url.substr(start, end == std::string_view::npos ? url.npos : end - start));
}

Client::Client(ClientOptions options) : options_(std::move(options)) {
  globalInit();
}

Client::~Client() {
  for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

namespace {

// Whether the connection a handle keeps for reuse has something to read before any request was
// sent on it: bytes the peer sent after its answer (a duplicated or stray answer, which libcurl
// would take as the answer to the next request on that connection) or the peer's close.
bool connectionHasUnaskedInput(CURL* handle) {
  curl_socket_t sock = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &sock) != CURLE_OK) return false;
  if (sock == CURL_SOCKET_BAD) return false;
  pollfd p{sock, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && p.revents != 0;
}

}  // namespace

void* Client::takeHandle() {
  void* h = nullptr;
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      h = idle_.back();
      idle_.pop_back();
    }
  }
  // Such a connection is out of step with its requests: drop it with its handle.
  if (h && connectionHasUnaskedInput(static_cast<CURL*>(h))) {
    curl_easy_cleanup(static_cast<CURL*>(h));
    h = nullptr;
  }
  return h ? h : curl_easy_init();
}

void Client::returnHandle(void* handle) {
  curl_easy_reset(static_cast<CURL*>(handle));  // keeps the connection cache
  std::lock_guard lock(mu_);
  if (idle_.size() < 16) {
    idle_.push_back(handle);
    return;
  }
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

Result<Response> Client::send(const Request& request) {
  CURL* curl = static_cast<CURL*>(takeHandle());
  if (!curl) return Error(methodWord(request.method) + " \"" + request.url + "\": out of memory");
  struct Return {
    Client* client;
    CURL* h;
    curl_slist* headers = nullptr;
    ~Return() {
      curl_slist_free_all(headers);
      client->returnHandle(h);
    }
  } ret{this, curl};

  Response response;
  Transfer transfer{&request, &response, curl};
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.maxRedirects);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (!options_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.caFile.c_str());

  auto timeout = request.timeout.count() > 0 ? request.timeout : options_.timeout;
  if (timeout.count() > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(timeout.count()));
  if (request.stallTimeout.count() > 0) {
    // libcurl's own low-speed check averages over several seconds; this counts the time since
    // the last byte moved.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  }

  // Every request on a connection of its own, closed after its answer. HTTP/1.1 cannot tell
  // which request an answer belongs to: an answer a broken server or middlebox repeats late
  // would be read as the next request's answer on a reused connection (pulled records stored
  // under another table and its cursor, a command taking another request's id).
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    // No body: the request still goes out with "Content-Length: 0".
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
  }

  bool hasAccept = false;
  for (const auto& [name, value] : request.headers) {
    if (equalsIgnoreCase(name, "Accept")) hasAccept = true;
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    ret.headers = curl_slist_append(ret.headers, line.c_str());
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  ret.headers = curl_slist_append(ret.headers, "Expect:");
  if (!hasAccept) ret.headers = curl_slist_append(ret.headers, "Accept:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, ret.headers);

  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    std::string reason = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (transfer.stalled) {
      reason = "no data received for " + std::to_string(request.stallTimeout.count()) + " seconds";
    }
    if (transfer.aborted) reason = "aborted by callback";
    return Error(ErrorCode::Network,
                 methodWord(request.method) + " \"" + request.url + "\": " + reason);
  }
  // libcurl takes a connection closed inside the headers for a whole answer without a body; a
  // cut-off answer must not pass for a complete one (a 201 without its body).
  if (!transfer.headersEnded) {
    return Error(ErrorCode::Network,
                 methodWord(request.method) + " \"" + request.url +
                     "\": the connection closed before the answer's headers ended");
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  char* redirect = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
    response.redirectUrl = redirect;
  char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    response.effectiveUrl = effective;
  return response;
}

}  // namespace corb::http
