// Requests from a hostile client to the reference server: the input is the raw bytes of one
// HTTP request (request line, headers, body: JSON, multipart or anything), written to a fresh
// loopback connection of an in-process server. "@TOKEN@", "@CUSTOMER@" and "@INVOICE@" in the
// input are replaced by a signed-in owner's access token, a contact id and a draft invoice id,
// so that inputs reach the handlers behind sign-in. The server must answer (or close) and never
// fail with a 500: bad input gets a clear refusal.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "app.h"
#include "corb/json.h"
#include "fuzz_support.h"

namespace {

struct World {
  std::unique_ptr<corb::server::App> app;
  std::thread serving;
  int port = 0;
  std::string token, customer, invoice;

  World() {
    corb::server::Settings s;
    s.dataDir = corb::fuzz::scratchDir("server");
    s.host = "127.0.0.1";
    s.port = 0;
    s.threads = 4;
    s.quiet = true;
    s.maxUploadBytes = 64 << 10;
    auto created = corb::server::App::create(s);
    if (!created.ok()) abort();
    app = std::move(created.value);
    auto bound = app->bind();
    if (!bound.ok()) abort();
    port = bound.value;
    serving = std::thread([this] { app->serve(); });
    httplib::Client c("127.0.0.1", port);
    for (int i = 0; i < 500 && !c.Get("/api/health"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto json = [](const httplib::Result& r) {
      if (!r || r->status >= 300) abort();
      return *corb::parseJson(r->body);
    };
    corb::Json setup = {
        {"company",
         {{"name", "Fuzz Ltd"}, {"base_currency", "UGX"}, {"fiscal_year_start", "01-01"}}},
        {"owner",
         {{"first_name", "F"},
          {"last_name", "Z"},
          {"email", "owner@fuzz.example"},
          {"password", "fuzz-password-1"}}},
        {"tax", {{"name", "VAT"}, {"rate_bps", 1800}}}};
    json(c.Post("/api/v1/setup", setup.dump(), "application/json"));
    auto login = json(c.Post("/api/v1/auth/login",
                             R"({"email":"owner@fuzz.example","password":"fuzz-password-1"})",
                             "application/json"));
    token = login["data"]["tokens"]["access_token"];
    httplib::Headers auth = {{"Authorization", "Bearer " + token}};
    customer = "0190a0b0-0000-7000-8000-0000000000c1";
    corb::Json push = {{"changes",
                        {{{"op", "create"},
                          {"model", "contacts"},
                          {"id", customer},
                          {"version", 0},
                          {"data", {{"name", "Buyer"}, {"kind", "customer"}}}}}}};
    json(c.Post("/api/sync/push", auth, push.dump(), "application/json"));
    corb::Json draft = {{"contact_id", customer},
                        {"txn_date", "2025-03-01"},
                        {"currency", "UGX"},
                        {"items",
                         {{{"description", "Widget"},
                           {"quantity", 1},
                           {"unit_price", {{"amount", 100}, {"currency", "UGX"}}}}}}};
    invoice =
        json(c.Post("/api/v1/invoices", auth, draft.dump(), "application/json"))["data"]["id"];
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  std::string request(reinterpret_cast<const char*>(data), size);
  replaceAll(request, "@TOKEN@", w.token);
  replaceAll(request, "@CUSTOMER@", w.customer);
  replaceAll(request, "@INVOICE@", w.invoice);

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) abort();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(w.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) abort();
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may stop reading a request it has refused
    sent += size_t(n);
  }
  // End of the request: the server sees no more bytes and answers what it has.
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[65536];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, size_t(n));
  }
  ::close(fd);
  // Several answers may come back (pipelined requests); none may be a server fault.
  for (size_t at = answer.find("HTTP/1.1 "); at != std::string::npos;
       at = answer.find("HTTP/1.1 ", at + 1)) {
    if (answer.compare(at + 9, 3, "500") == 0) {
      std::fprintf(stderr, "server fault for request:\n%s\nanswer:\n%s\n", request.c_str(),
                   answer.c_str());
      abort();
    }
  }
  return 0;
}
