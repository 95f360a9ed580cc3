// Requests outside the rules get clear answers (size limits, missing lengths, sign-in scheme),
// and the client address behind a trusted reverse proxy.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "corb/ids.h"
#include "http/client_address.h"
#include "testing/server_fixture.h"

namespace corb::server::testing {
namespace {

// Sends raw bytes on a fresh connection, closes the sending side when asked, and answers
// everything the server wrote back.
std::string rawExchange(int port, const std::string& bytes, bool closeSending) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  timeval limit{20, 0};  // a guard against a hung test, not a measurement
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(s);
    ADD_FAILURE() << "cannot connect";
    return "";
  }
  EXPECT_EQ(::send(s, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  if (closeSending) ::shutdown(s, SHUT_WR);
  std::string out;
  char buf[4096];
  ssize_t n;
  // Ends on a complete answer, when the server closes the connection, or when recv fails, which
  // includes running into the 20-second limit.
  while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) {
    out.append(buf, static_cast<size_t>(n));
    // One answer is enough; the server may keep the connection open.
    auto end = out.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    auto cl = out.find("Content-Length: ");
    // The length counts only when it stands before the blank line, so the same text inside a body
    // is not taken for a header. Without a length, reading goes on until the connection closes or
    // the limit is reached.
    if (cl != std::string::npos && cl < end) {
      // 16 is the length of "Content-Length: "; stoul stops at the line end after the digits.
      size_t len = std::stoul(out.substr(cl + 16));
      // The 4 covers the blank line's own bytes: with end at 100 and a length of 50, the answer is
      // complete at 154 bytes.
      if (out.size() >= end + 4 + len) break;
    }
  }
  ::close(s);
  return out;
}

int statusOf(const std::string& raw) {
  // "HTTP/1.1 " takes nine characters, so the three digits after it are the status. An empty or
  // cut-off answer gives 0, which matches no expected status.
  return raw.size() > 12 ? std::stoi(raw.substr(9, 3)) : 0;
}

// Gives a null Json when the headers never ended or the body does not parse.
Json bodyOf(const std::string& raw) {
  auto end = raw.find("\r\n\r\n");
  auto j = parseJson(end == std::string::npos ? "" : raw.substr(end + 4));
  return j ? *j : Json();
}

class Requests : public ServerTest {};

TEST_F(Requests, OddRequestsGetAClearAnswerWithTheErrorEnvelope) {
  std::string token = setupCompany();
  struct Case {
    std::string name;
    std::string request;
    bool closeSending;
    int status;
    std::string code;
  };
  // A valid token keeps sign-in from being the reason for a refusal, so the length cases test the
  // length rules.
  std::string auth = "Authorization: Bearer " + token + "\r\n";
  // The first case announces 900000000 bytes but sends two and leaves the connection open. The
  // server has to refuse it from the headers alone; if it waited for the body, the read would time
  // out and the status would be 0.
  std::vector<Case> cases = {
      {"a body over the size limit",
       "POST /api/sync/push HTTP/1.1\r\nHost: x\r\n" + auth +
           "Content-Type: application/json\r\nContent-Length: 900000000\r\n\r\n{}",
       false, 413, "PAYLOAD_TOO_LARGE"},
      {"a body of unknown length",
       "POST /api/sync/push HTTP/1.1\r\nHost: x\r\n" + auth +
           "Content-Type: application/json\r\n\r\n{\"changes\":[]}",
       false, 411, "LENGTH_REQUIRED"},
      {"a put of unknown length", "PUT /api/v1/profile HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n{}",
       false, 411, "LENGTH_REQUIRED"},
      {"a malformed request line", "NONSENSE\r\n\r\n", false, 400, "BAD_REQUEST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string raw = rawExchange(port, c.request, c.closeSending);
    EXPECT_EQ(statusOf(raw), c.status) << raw.substr(0, 300);
    EXPECT_EQ(bodyOf(raw)["error"]["code"], c.code) << raw.substr(0, 300);
  }
  // A chunked body announces its end, so it is read as usual.
  std::string chunked = "POST /api/sync/push HTTP/1.1\r\nHost: x\r\n" + auth +
                        "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "f\r\n{\"changes\": []}\r\n0\r\n\r\n";
  // The chunk size f is hexadecimal for the 15 bytes of the JSON text, and the chunk of size 0
  // ends the body.
  EXPECT_EQ(statusOf(rawExchange(port, chunked, false)), 200);
}

TEST_F(Requests, EveryRefusedSignInNamesTheBearerScheme) {
  std::string token = setupCompany();
  struct Case {
    std::string name;
    std::string token;
  };
  for (const auto& c :
       std::vector<Case>{{"no token", ""}, {"a wrong token", "at_nonsense-token"}}) {
    auto r = get("/api/v1/auth/me", c.token);
    EXPECT_EQ(r.status, 401) << c.name;
    // rfind with position 0 looks only at the start, so the header has to begin with Bearer and
    // may go on with parameters.
    EXPECT_EQ(r.header("WWW-Authenticate").rfind("Bearer", 0), 0u) << c.name;
  }
  // The counterpart: an accepted request carries no such header.
  EXPECT_EQ(get("/api/v1/auth/me", token).header("WWW-Authenticate"), "");
}

TEST_F(Requests, ARecordOverTheLimitIsRefusedAndNothingOfItIsKept) {
  std::string token = setupCompany();
  struct Case {
    std::string name;
    size_t notesBytes;
    bool ok;
  };
  // The first size is 1048376 bytes of notes, which leaves 200 bytes below 1 MiB for the name, the
  // kind and whatever else is counted. The second is 2097152 bytes, clearly over.
  for (const auto& c :
       std::vector<Case>{{"just under 1 MiB", (1 << 20) - 200, true}, {"2 MiB", 2u << 20, false}}) {
    SCOPED_TRACE(c.name);
    std::string id = ids::New();
    auto results = push(token, {{"op", "create"},
                                {"model", "contacts"},
                                {"id", id},
                                {"version", 0},
                                {"data",
                                 {{"name", "Big " + c.name},
                                  {"kind", "customer"},
                                  {"notes", std::string(c.notesBytes, 'x')}}}});
    // Stops the test here if the count is wrong, as the lines below read the first result. A
    // refused record still gets a result of its own, with ok false.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].value("ok", false), c.ok) << results[0].dump().substr(0, 300);
    // Pulling the contacts back shows what was really kept: the accepted record has to appear
    // under its id and the refused one must not.
    bool pulled = false;
    auto page = get("/api/sync/pull?model=contacts", token);
    for (const auto& r : page.json["data"]) {
      pulled = pulled || r["id"] == id;
    }
    EXPECT_EQ(pulled, c.ok);
    if (!c.ok) {
      EXPECT_EQ(results[0]["code"], "RECORD_TOO_LARGE");
      EXPECT_NE(results[0]["message"].get<std::string>().find("at most 1 MB"), std::string::npos)
          << results[0]["message"];
    }
  }
}

TEST(ClientAddress, TheRightMostUntrustedForwardedAddressIsTheClient) {
  std::set<std::string> trusted = {"127.0.0.1", "10.0.0.5"};
  struct Case {
    std::string peer;
    std::string forwardedFor;
    std::optional<std::string> client;
  };
  for (const auto& c : std::vector<Case>{
           {"203.0.113.9", "198.51.100.1", "203.0.113.9"},  // not a proxy: header ignored
           {"127.0.0.2", "198.51.100.1", "127.0.0.2"},      // loopback, yet not trusted
           {"127.0.0.1", "", "127.0.0.1"},                  // the proxy machine itself
           {"127.0.0.1", "198.51.100.1", "198.51.100.1"},
           {"127.0.0.1", "6.6.6.6, 198.51.100.1", "198.51.100.1"},   // client-written part ignored
           {"127.0.0.1", "198.51.100.1, 10.0.0.5", "198.51.100.1"},  // through two proxies
           {"127.0.0.1", "127.0.0.1", "127.0.0.1"},  // a client on the proxy machine
           {"127.0.0.1", "2001:db8::7", "2001:db8::7"},
           {"127.0.0.1", "nonsense", std::nullopt},
           {"127.0.0.1", "nonsense, 198.51.100.1", "198.51.100.1"},
       }) {
    EXPECT_EQ(clientAddress(c.peer, c.forwardedFor, trusted), c.client)
        << c.peer << " / " << c.forwardedFor;
  }
}

class BehindProxy : public ServerTest {
 protected:
  void adjust(Settings& s) override { s.trustedProxies = {"127.0.0.1"}; }
  Resp signIn(const std::string& forwardedFor, const std::string& password) {
    return post("/api/v1/auth/login", {{"email", "owner@example.com"}, {"password", password}}, "",
                {{"X-Forwarded-For", forwardedFor}});
  }
};

TEST_F(BehindProxy, FailedSignInsCountPerForwardedClient) {
  setupCompany();
  // Set above the 40 guesses below, so the slowing down is not reached.
  app->loginGuard().slowAfter = 100;  // no slowing down in a test
  int refused = 0;
  // The exact number of guesses allowed is not fixed here; 40 just have to be enough for some to
  // be refused.
  for (int i = 0; i < 40; ++i) {
    int status = signIn("198.51.100.7", "a guess").status;
    if (status == 429) ++refused;
  }
  EXPECT_GT(refused, 0);  // the guessing client is held back...
  // Even the right password is refused now. The same account signs in from another address next,
  // so it is the address that is held back, not the account.
  EXPECT_EQ(signIn("198.51.100.7", "correct horse battery").status, 429);
  // ...while a colleague behind the same proxy signs in,
  EXPECT_EQ(signIn("198.51.100.8", "correct horse battery").status, 200);
  // and a sender that is not a trusted proxy cannot pick its address by the header.
  auto other = clientFrom("127.0.0.2");
  auto r = other->Post("/api/v1/auth/login", httplib::Headers{{"X-Forwarded-For", "198.51.100.8"}},
                       R"({"email":"owner@example.com","password":"a guess"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  auto banned =
      get("/api/v1/admin/security/summary", login("owner@example.com", "correct horse battery"));
  ASSERT_EQ(banned.status, 200) << banned.body;
  // Exactly one ban shows that the guesses were not also charged to the proxy's address, which
  // would have shut out everyone behind it.
  ASSERT_EQ(banned.data()["active_bans"].size(), 1u);
  EXPECT_EQ(banned.data()["active_bans"][0]["ip"], "198.51.100.7");
}

}  // namespace
}  // namespace corb::server::testing
