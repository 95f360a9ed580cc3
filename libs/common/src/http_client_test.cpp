/*
 * Sends real requests over loopback and checks what the client makes of the answers. Ordinary
 * exchanges go to an httplib server in the fixture; two hand-written socket servers produce what a
 * proper server would not, repeated answers and answers cut short. Each server listens on a port
 * picked by the system and runs on its own thread, which its teardown or destructor wakes before
 * joining. The repeating server puts the request path in the body, so an answer matched to the
 * wrong request shows up as a wrong body.
 */
#include "corb/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include "corb/testing/warm_http_server.h"

namespace corb::http {
namespace {

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copies the Authorization header it received into the answer, so a test can see what the
    // client really sent.
    server_.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Seen-Auth", req.get_header_value("Authorization"));
      res.set_content("hi", "text/plain");
    });
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 201;
      res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/hello");
    });
    // Takes 1500 ms, well past the 300 ms limit of the test that calls it.
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content("late", "text/plain");
    });
    // Binding comes before the thread starts, so the port is known here and url() can use it as
    // soon as SetUp returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    corb::testing::warmUpHttpServer();
    // listen_after_bind blocks until the server is stopped, so it needs a thread of its own. The
    // wait that follows keeps a test from sending, or TearDown from stopping, before the server
    // runs.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    // The stop has to come first: the thread is inside the listen call, and join would otherwise
    // wait forever.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(HttpClientTest, AnswersOfEveryStatusComeBackAsResponses) {
  Client client;
  auto ok = client.send({.url = url("/hello"), .headers = {{"Authorization", "Bearer t"}}});
  ASSERT_TRUE(ok.ok()) << ok.err.message();
  EXPECT_EQ(ok.value.status, 200);
  EXPECT_EQ(ok.value.body, "hi");
  // The server set "X-Seen-Auth"; the lookup ignores case, so the lower-case name finds it.
  EXPECT_EQ(ok.value.header("x-seen-auth"), "Bearer t");

  auto missing = client.send({.url = url("/missing")});
  // A 404 is still a complete answer. send returns an error only when the transfer fails or the
  // headers never end, so callers must check the status themselves.
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing.value.status, 404);
  EXPECT_EQ(missing.value.body, "nope");
}

TEST_F(HttpClientTest, PostsBodiesAndFollowsRedirects) {
  Client client;
  auto posted = client.send({.method = "POST",
                             .url = url("/echo"),
                             .headers = {{"Content-Type", "application/json"}},
                             .body = std::string(5000, 'x')});
  ASSERT_TRUE(posted.ok());
  EXPECT_EQ(posted.value.status, 201);
  EXPECT_EQ(posted.value.body, "application/json|" + std::string(5000, 'x'));

  auto followed = client.send({.url = url("/redirect")});
  ASSERT_TRUE(followed.ok());
  EXPECT_EQ(followed.value.body, "hi");

  auto held = client.send({.url = url("/redirect"), .followRedirects = false});
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(held.value.status, 302);
  // The server may send just "/hello" as the location; libcurl resolves it against the request's
  // address, so redirectUrl is absolute.
  EXPECT_EQ(held.value.redirectUrl, url("/hello"));
}

TEST_F(HttpClientTest, OnHeadersSeesEveryAnswerBeforeItsBodyAndCanStopTheTransfer) {
  Client client;
  std::vector<long> seen;
  std::string body;
  Request followed{.url = url("/redirect")};
  // With onBody set, the pieces go to the callback and are not collected in the response's body,
  // so the test gathers them itself.
  followed.onBody = [&](std::string_view piece) {
    body += piece;
    return true;
  };
  followed.onHeaders = [&](long status, const Headers&) {
    // Holds for both answers: had any body byte come before its headers were reported, body would
    // no longer be empty here.
    EXPECT_TRUE(body.empty());
    seen.push_back(status);
    return true;
  };
  ASSERT_TRUE(client.send(followed).ok());
  EXPECT_EQ(seen, (std::vector<long>{302, 200}));
  EXPECT_EQ(body, "hi");

  bool bodySeen = false;
  Request refused{.url = url("/missing")};
  // The assignment yields true, so this notes that a body arrived and would let the transfer go
  // on.
  refused.onBody = [&](std::string_view) { return bodySeen = true; };
  refused.onHeaders = [](long status, const Headers& headers) {
    EXPECT_EQ(status, 404);
    EXPECT_FALSE(headers.empty());
    return false;
  };
  auto stopped = client.send(refused);
  ASSERT_FALSE(stopped.ok());
  // Returning false from onHeaders makes the header callback report 0 bytes handled, which libcurl
  // treats as a failed transfer. send then puts this fixed text in place of libcurl's reason.
  EXPECT_EQ(stopped.err.message(), "Get \"" + url("/missing") + "\": aborted by callback");
  EXPECT_FALSE(bodySeen);
}

TEST_F(HttpClientTest, StallTimeoutCountsFromTheLastByte) {
  // A slow but steady body (a byte every 300 ms) is not a stall; a pause of its own length is.
  server_.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
    // Six bytes at 300 ms each take about 1.8 seconds, longer than the 1 second stall limit, while
    // no single gap comes near it. A limit on the whole transfer would fail this request.
    res.set_content_provider(6, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return sink.write(offset < 6 ? "t" : "", offset < 6 ? 1 : 0);
    });
  });
  server_.Get("/pause", [](const httplib::Request&, httplib::Response& res) {
    // Two bytes go out at once, then nothing for 2.5 seconds. libcurl calls the progress callback
    // only about once a second while idle, so the stall may be noticed up to a second after the
    // limit; the pause has to outlast that as well.
    res.set_content_provider(4, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("ab", 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      return sink.write("cd", 2);
    });
  });
  Client client;
  auto steady = client.send({.url = url("/trickle"), .stallTimeout = std::chrono::seconds(1)});
  ASSERT_TRUE(steady.ok()) << steady.err.message();
  EXPECT_EQ(steady.value.body, "tttttt");

  auto paused = client.send({.url = url("/pause"), .stallTimeout = std::chrono::seconds(1)});
  ASSERT_FALSE(paused.ok());
  // The number comes straight from the request's stallTimeout and the word is fixed, hence "1
  // seconds".
  EXPECT_EQ(paused.err.message(), "Get \"" + url("/pause") + "\": no data received for 1 seconds");
}

TEST_F(HttpClientTest, FailuresWithoutAnAnswerNameTheRequest) {
  // The request below sets no timeout of its own, so send falls back to this one.
  Client client(ClientOptions{.timeout = std::chrono::milliseconds(300)});
  auto slow = client.send({.url = url("/slow")});
  ASSERT_FALSE(slow.ok());
  // Only the start is compared, since the rest of the message is libcurl's own wording.
  EXPECT_EQ(slow.err.message().rfind("Get \"" + url("/slow") + "\": ", 0), 0u)
      << slow.err.message();

  auto refused = client.send({.url = "http://127.0.0.1:1/x"});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.err.message().find("Get \"http://127.0.0.1:1/x\": "), std::string::npos);

  auto malformed = client.send({.url = "::not a url"});
  EXPECT_FALSE(malformed.ok());
}

// A server that sends every answer twice, as a broken server or middlebox may: the copy a moment
// after the first, or late, just before the answer to the next request on the connection. Each
// answer names the path it answers.
class DoubleAnswerServer {
 public:
  enum class Copy { Soon, Late };
  explicit DoubleAnswerServer(Copy copy = Copy::Soon) : copy_(copy) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    // The address was bound with port 0, which lets the system choose, so the real port has to be
    // asked for afterwards.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    // Started last, once the socket listens and the port is stored, because serve uses fd_ from
    // its first step.
    thread_ = std::thread([this] { serve(); });
  }
  ~DoubleAnswerServer() {
    // Set before the socket is shut down, so a loop that comes round again ends. The shutdown
    // wakes a thread waiting in accept, which then fails and returns.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port = 0;

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // The held copy belongs to one connection and is lost when that closes. A client that opens
      // a new connection for each request therefore never receives it, while one that reuses a
      // connection reads it first.
      std::string buf, late;
      char chunk[4096];
      while (true) {
        // The buffer is searched before more is read, as one recv may bring the end of one request
        // and the start of the next.
        size_t end = buf.find("\r\n\r\n");
        if (end == std::string::npos) {
          ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
          if (n <= 0) break;
          buf.append(chunk, size_t(n));
          continue;
        }
        // Takes the text between the first two spaces: "GET /first HTTP/1.1" gives "/first".
        std::string path = buf.substr(buf.find(' ') + 1);
        path = path.substr(0, path.find(' '));
        // Removes the headers and their blank line only. Requests to this server must have no
        // body, or its bytes would be read as the start of the next request.
        buf.erase(0, end + 4);
        std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(path.size()) + "\r\n\r\n" + path;
        if (copy_ == Copy::Late) {
          // For the second request on a connection this sends the first answer again, followed by
          // the right one. For the first request the held copy is empty.
          std::string both = late + answer;
          ::send(c, both.data(), both.size(), MSG_NOSIGNAL);
          late = answer;
          continue;
        }
        ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        // The gap lets the client finish with the first answer before the copy comes. It may have
        // closed the connection by then; MSG_NOSIGNAL makes the send fail quietly where SIGPIPE
        // would end the test process.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      ::close(c);
    }
  }
  Copy copy_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(HttpClientReuse, AStrayAnswerIsNeverTakenForTheNextRequest) {
  DoubleAnswerServer server;
  Client client;
  std::string base = "http://127.0.0.1:" + std::to_string(server.port);
  for (const char* path : {"/first", "/second", "/third"}) {
    auto r = client.send({.url = base + path});
    ASSERT_TRUE(r.ok()) << r.err.message();
    // On a reused connection the copy left from "/first" would be read here as the answer to
    // "/second".
    EXPECT_EQ(r.value.body, path);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the copy has arrived
  }
}

TEST(HttpClientReuse, ALateCopyIsNeverTakenForTheNextAnswer) {
  DoubleAnswerServer server(DoubleAnswerServer::Copy::Late);
  Client client;
  std::string base = "http://127.0.0.1:" + std::to_string(server.port);
  // None of these calls carries a body, as the server's simple parsing requires. The paths all
  // differ, so a late copy of any earlier answer would fail the comparison.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"GET", "/sync/pull?model=invoices"},
      {"GET", "/sync/pull?model=invoice_lines"},
      {"POST", "/invoices"},
      {"POST", "/invoices/1/post"},
      {"PUT", "/contacts/2"},
      {"POST", "/sync/push"},
      {"DELETE", "/contacts/3"},
      {"GET", "/sync/pull?model=contacts"},
      {"GET", "/sync/pull?model=items"}};
  for (const auto& [method, path] : calls) {
    SCOPED_TRACE(method + " " + path);
    auto r =
        client.send({.method = method, .url = base + path, .timeout = std::chrono::seconds(20)});
    ASSERT_TRUE(r.ok()) << r.err.message();
    EXPECT_EQ(r.value.body, path);
  }
}

// A server that answers each connection with the first bytes of one answer, then closes it.
class CutAnswerServer {
 public:
  explicit CutAnswerServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CutAnswerServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  // How many bytes of the answer to send. The test thread sets it and the server thread reads it
  // once per connection, hence the atomic; a value past the end is capped at the answer's size.
  std::atomic<size_t> keep{0};
  int port = 0;

 private:
  void serve() {
    while (true) {
      int c = ::accept(fd_, nullptr, nullptr);
      // There is no stop flag: the destructor's shutdown makes accept fail, and that alone ends
      // the thread.
      if (c < 0) return;
      std::string buf;
      char chunk[4096];
      // Waits for the end of the request's headers before answering, or for the client to close.
      while (buf.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buf.append(chunk, size_t(n));
      }
      ::send(c, answer_.data(), std::min(keep.load(), answer_.size()), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  std::string answer_;
  int fd_ = -1;
  std::thread thread_;
};

TEST(HttpClientCutAnswers, AnAnswerCutShortIsAFailureWhereverItIsCut) {
  const std::string head =
      "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 20\r\n\r\n";
  // Exactly the 20 bytes that Content-Length announces. The two must stay equal, or the uncut
  // answer at the end would not count as complete.
  const std::string body = R"({"data":{"id":"9f"}})";
  CutAnswerServer server(head + body);
  Client client;
  std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/invoices";
  // Each number is the count of bytes sent. 10 ends at "HTTP/1.1 2", and head.size() - 2 is 74 of
  // 76, with every header whole but the blank line missing. Cuts inside the headers can look
  // complete to libcurl and rely on send's headersEnded check; the cut in the body delivers 8 of
  // 20 bytes, which libcurl itself reports.
  const std::vector<std::pair<std::string, size_t>> cuts = {
      {"nothing", 0},
      {"inside the status line", 10},
      {"after the status line", head.find("\r\n") + 2},
      {"inside a header", head.find("Content-Type") + 5},
      {"after a header", head.find("Content-Length")},
      {"before the blank line", head.size() - 2},
      {"inside the body", head.size() + 8},
  };
  for (const auto& [where, keep] : cuts) {
    SCOPED_TRACE(where);
    // Set before sending, since the server reads it while answering this request.
    server.keep = keep;
    auto r = client.send({.method = "POST", .url = url, .body = std::string("{}")});
    EXPECT_FALSE(r.ok()) << r.value.status << " " << r.value.body;
  }
  // The same server with nothing cut off, which shows that the failures above come from the cuts
  // and not from the answer itself.
  server.keep = head.size() + body.size();
  auto whole = client.send({.method = "POST", .url = url, .body = std::string("{}")});
  ASSERT_TRUE(whole.ok()) << whole.err.message();
  EXPECT_EQ(whole.value.status, 201);
  EXPECT_EQ(whole.value.body, body);
}

TEST(UrlPath, DropsQueryAndFragment) {
  EXPECT_EQ(urlPath("http://h:1/api/sync/pull?model=x"), "/api/sync/pull");
  EXPECT_EQ(urlPath("https://h/a#f"), "/a");
  // The search for the path starts after "://", so those slashes do not count, and an address with
  // only a host gives an empty path, not "/".
  EXPECT_EQ(urlPath("http://h"), "");
}

}  // namespace
}  // namespace corb::http
