// Requests to the server: the token rule, error answers, redirects, the probe and the message
// taken from an error answer.
#include <atomic>

#include "state.h"
#include "testing/engine_fixture.h"

namespace corb::sync::testing {
namespace {

using TransportTest = EngineTest;

const char* kEmptyPull = R"({"data":[],"cursor":"","count":0})";

// doRequest builds the text from the path without its query, the status and the uncut body. The
// pull therefore reports /api/sync/pull with no model parameter, and the 5000-character body must
// come back whole; errorMessage is where texts are shortened.
TEST_F(TransportTest, ErrorAnswersCarryThePathStatusAndWholeBody) {
  std::string body = R"({"error":{"message":"expired"}})";
  server_->on("GET", "/api/sync/pull", Reply{.status = 401, .body = body});
  auto pulled = engine_->Pull("invoices");
  EXPECT_EQ(pulled.err.message(), "api /api/sync/pull: 401: " + body);

  std::string longBody(5000, 'x');
  server_->on("POST", "/api/sync/push", Reply{.status = 500, .body = longBody});
  // Gives Push a change to send. An Error is true when it holds a failure, so ASSERT_FALSE here
  // means the call succeeded.
  ASSERT_FALSE(engine_->LocalDelete("items", "i1"));
  EXPECT_EQ(engine_->Push().err.message(), "api /api/sync/push: 500: " + longBody);
}

TEST_F(TransportTest, TokenIsSentOnlyWhenThereIsOne) {
  server_->on("GET", "/api/sync/pull", Reply{.body = kEmptyPull});
  ASSERT_FALSE(engine_->Pull("items").err);
  setToken("");
  ASSERT_FALSE(engine_->Pull("items").err);
  auto seen = server_->requests("GET", "/api/sync/pull");
  ASSERT_EQ(seen.size(), 2u);
  // The first pull ran with the fixture's token, the second after it was set to "". attachAuth
  // adds no header for an empty token, rather than a bare "Bearer ".
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  EXPECT_FALSE(seen[1].hasHeader("Authorization"));
  // Only doPOST sets a Content-Type; doGET sends no body and leaves it out.
  EXPECT_FALSE(seen[0].hasHeader("Content-Type"));
}

TEST_F(TransportTest, AFailingTokenSourceStopsTheRequest) {
  setToken("", /*fails=*/true);
  // attachAuth returns the token source's error before anything is sent, so the text arrives
  // without the "api <path>" prefix that doRequest gives to error statuses.
  EXPECT_EQ(engine_->Pull("items").err.message(), "keychain locked");
  ASSERT_FALSE(engine_->LocalDelete("items", "i1"));
  EXPECT_EQ(engine_->Push().err.message(), "keychain locked");
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(TransportTest, TheTokenSourceIsAskedOncePerRequest) {
  std::atomic<int> calls{0};
  // Lets go of the fixture's engine before a second one is opened on the same database path.
  engine_.reset();
  auto opened = Engine::Open(
      dbPath(), api(), [&]() -> Result<std::string> { return "t" + std::to_string(++calls); });
  ASSERT_TRUE(opened.ok());
  engine_ = opened.value;
  server_->on("GET", "/api/sync/pull", Reply{.body = kEmptyPull});
  ASSERT_FALSE(engine_->Pull("a").err);
  ASSERT_FALSE(engine_->Pull("b").err);
  // Two pulls must use exactly t1 and t2. A cached token would show t1 again on the second
  // request, and asking twice per request would raise the count to 4.
  EXPECT_EQ(calls.load(), 2);
  auto seen = server_->requests("GET", "/api/sync/pull");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer t2");
}

TEST_F(TransportTest, WithoutATokenSourceRequestsGoOutUnsigned) {
  engine_.reset();
  // With no token source attachAuth returns at once, so the request goes out without the header
  // instead of failing.
  engine_ = Engine::Open(dbPath(), api(), nullptr).value;
  server_->on("GET", "/api/sync/pull", Reply{.body = kEmptyPull});
  ASSERT_FALSE(engine_->Pull("a").err);
  EXPECT_FALSE(server_->requests()[0].hasHeader("Authorization"));
}

TEST_F(TransportTest, PushSendsJsonAndRedirectsAreFollowed) {
  // A 307 keeps the method and the body, so the push must reach push2 as a POST. The Location has
  // no host and is resolved against the server that sent it.
  server_->on("POST", "/api/sync/push",
              Reply{.status = 307, .headers = {{"Location", "/api/sync/push2"}}});
  server_->on("POST", "/api/sync/push2", Reply{.body = R"({"results":[{"ok":true}]})"});
  ASSERT_FALSE(engine_->LocalDelete("items", "i1"));
  auto pushed = engine_->Push();
  ASSERT_FALSE(pushed.err) << pushed.err.message();
  EXPECT_EQ(pushed.value.pushed, 1);
  auto first = server_->requests("POST", "/api/sync/push");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].header("Content-Type"), "application/json");
  EXPECT_EQ(server_->count("POST", "/api/sync/push2"), 1u);
}

TEST_F(TransportTest, AnUnreachableServerIsATransportError) {
  server_->stop();
  auto pulled = engine_->Pull("items");
  ASSERT_TRUE(pulled.err);
  // Without an answer there is no status to report. doRequest passes on the client's own error,
  // which names the full address with its query.
  EXPECT_NE(pulled.err.message().find(api() + "/sync/pull?model=items"), std::string::npos)
      << pulled.err.message();
}

TEST_F(TransportTest, ProbeCountsEveryAnswerBelow500AndSendsNoToken) {
  // Any status below 500 proves that a server is there, even a 401 or 404.
  for (int status : {200, 401, 404}) {
    server_->on("GET", "/api/health", Reply{.status = status});
    EXPECT_TRUE(engine_->Reachable()) << status;
  }
  server_->on("GET", "/api/health", Reply{.status = 503});
  EXPECT_FALSE(engine_->Reachable());
  // reachable() builds its own client and request and does not go through attachAuth, so the token
  // source plays no part in the probe.
  for (const auto& r : server_->requests("GET", "/api/health"))
    EXPECT_FALSE(r.hasHeader("Authorization"));
  server_->stop();
  EXPECT_FALSE(engine_->Reachable());
}

TEST_F(TransportTest, ProbeGivesUpAfterFiveSeconds) {
  // The handler shares ownership of the gate, so the gate lives as long as either side needs it.
  // It holds the answer back until release->open(), which must come after the probe has given up.
  auto release = std::make_shared<Gate>();
  server_->on("GET", "/api/health", [release](const Recorded&) {
    release->wait();
    return Reply{};
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(engine_->Reachable());
  auto took = std::chrono::steady_clock::now() - started;
  release->open();
  // Checks the lower bound only, with 100 ms of slack for timers; a probe that failed at once
  // would be caught here.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
}

// Empty strings count as missing, so the search moves on to the next source. A member of the wrong
// type makes the whole body the message. The last case is 6 + 994 = 1000 bytes long and is cut to
// 6 + 294 = 300.
TEST(ErrorMessage, PrefersTheNestedMessageThenTheTopOneThenTheBody) {
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"error":{"message":"Invoice is already posted"}})", "Invoice is already posted"},
      {R"({"message":"Not allowed"})", "Not allowed"},
      {R"({"error":{"message":"inner"},"message":"outer"})", "inner"},
      {R"({"error":{"message":""},"message":"outer"})", "outer"},
      {R"({"error":{"message":""},"message":""})", R"({"error":{"message":""},"message":""})"},
      {R"({"message":5})", R"({"message":5})"},  // a member of another type
      {R"({"error":"flat"})", R"({"error":"flat"})"},
      {"  \n plain text \t", "plain text"},
      {"", ""},
      {"<html>" + std::string(994, 'h'), "<html>" + std::string(294, 'h')},
  };
  for (const auto& c : cases) EXPECT_EQ(errorMessage(c.body), c.want) << c.body;
}

}  // namespace
}  // namespace corb::sync::testing
