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
#include <string>

#include "server_world.h"

namespace {

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& w = corb::fuzz::serverWorld();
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
