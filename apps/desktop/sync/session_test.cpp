// Renewing an expired sign-in: the engine's requests and commands, one renewal at a time, and
// what happens when the server will not renew.
#include <future>
#include <map>

#include "session.h"
#include "testing/engine_fixture.h"

namespace corb::sync::testing {
namespace {

using namespace std::chrono_literals;

// A pull answer with no rows and an empty cursor: enough for a pull to succeed, so a test that
// uses it checks only tokens and request counts.
const char* kEmptyPull = R"({"data":[],"cursor":"","count":0})";
// The engine puts a refused pull's body unchanged into its error, so tests build the expected
// message by appending this text to "api /api/sync/pull: 401: ".
const char* kExpired = R"({"error":{"code":"UNAUTHORIZED","message":"session expired"}})";

// The credential store as a map, shared by the engine's token source and the renewer.
class MemoryTokens {
 public:
  // Both closures capture this object, not a copy of the map: it must outlive every TokenStore
  // made from it, and a token put later is seen through stores handed out earlier.
  TokenStore store() {
    return TokenStore{.get = [this](const std::string& key) -> Result<std::string> {
                        // Each get or set takes the lock alone. Storing a pair is two separate
                        // steps, so another thread may read between them.
                        std::lock_guard lock(mu_);
                        // An absent key reads as "", as TokenStore promises; checking contains
                        // first keeps operator[] from inserting an entry on a read.
                        return values_.contains(key) ? values_[key] : std::string();
                      },
                      .set = [this](const std::string& key, const std::string& value) -> Error {
                        std::lock_guard lock(mu_);
                        values_[key] = value;
                        return {};
                      }};
  }
  void put(const std::string& key, const std::string& value) { (void)store().set(key, value); }
  std::string get(const std::string& key) { return store().get(key).value; }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> values_;
};

// Reopens the fixture's engine with a token source and a renewal callback that both use tokens_,
// so a token stored by the renewer, or by a test acting as the interface, reaches the engine's
// next request. Each test then scripts the server's routes and counts what arrives.
class SessionTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    tokens_.put("access_token", "old-access");
    tokens_.put("refresh_token", "refresh-1");
    renewer_ = std::make_shared<SessionRenewer>(api(), tokens_.store());
    // Drops the engine held so far before another is opened on the same database path.
    engine_.reset();
    // The callback holds its own share of the renewer instead of reaching it through the fixture.
    auto renewer = renewer_;
    auto opened = Engine::Open(
        dbPath(), api(), [this] { return tokens_.store().get("access_token"); },
        [renewer](const std::string& stale) { return renewer->renew(stale); });
    ASSERT_TRUE(opened.ok()) << opened.err.message();
    engine_ = opened.value;
  }

  // The server takes only "new-access"; the refresh route answers as the test says.
  void acceptOnlyNewToken(const std::string& path, const std::string& body) {
    // The header is checked on each request, so one route gives 401 to the first attempt and the
    // body to the repeat.
    server_->on("GET", path, [body](const Recorded& r) {
      if (r.header("Authorization") != "Bearer new-access")
        return Reply{.status = 401, .body = kExpired};
      return Reply{.body = body};
    });
  }
  void renewWith(Reply reply) { server_->on("POST", "/api/v1/auth/refresh", std::move(reply)); }
  void renewGivingNewTokens() {
    // The pair sits under data.tokens, where renewLocked looks for it; if either token were
    // missing or empty the renewal would count as refused.
    renewWith(Reply{.body = R"({"data":{"tokens":{"access_token":"new-access",)"
                            R"("refresh_token":"refresh-2"}}})"});
  }
  size_t refreshes() { return server_->count("POST", "/api/v1/auth/refresh"); }

  MemoryTokens tokens_;
  std::shared_ptr<SessionRenewer> renewer_;
};

TEST_F(SessionTest, AnExpiredTokenIsRenewedOnceAndTheRequestSentAgain) {
  acceptOnlyNewToken("/api/sync/pull", kEmptyPull);
  renewGivingNewTokens();
  auto pulled = engine_->Pull("contacts");
  ASSERT_FALSE(pulled.err) << pulled.err.message();

  auto refresh = server_->requests("POST", "/api/v1/auth/refresh");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(Json::parse(refresh[0].body), (Json{{"refresh_token", "refresh-1"}}));
  // The renewer sends the refresh token in the body and sets no header but Content-Type; the
  // expired access token does not go along.
  EXPECT_FALSE(refresh[0].hasHeader("Authorization"));
  auto pulls = server_->requests("GET", "/api/sync/pull");
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_EQ(pulls[0].header("Authorization"), "Bearer old-access");
  EXPECT_EQ(pulls[1].header("Authorization"), "Bearer new-access");
  EXPECT_EQ(tokens_.get("access_token"), "new-access");
  EXPECT_EQ(tokens_.get("refresh_token"), "refresh-2");
  EXPECT_FALSE(engine_->Status().needsSignIn);

  // The next request simply carries the new token.
  ASSERT_FALSE(engine_->Pull("items").err);
  EXPECT_EQ(refreshes(), 1u);
}

// Here the route refuses the new token as well. One renewal and one repeat are the limit: two
// pulls, one refresh, then the 401 goes to the caller instead of looping.
TEST_F(SessionTest, ASecondRefusalAfterRenewalIsTheAnswer) {
  server_->on("GET", "/api/sync/pull", Reply{.status = 401, .body = kExpired});
  renewGivingNewTokens();
  EXPECT_EQ(engine_->Pull("contacts").err.message(),
            std::string("api /api/sync/pull: 401: ") + kExpired);
  EXPECT_EQ(server_->count("GET", "/api/sync/pull"), 2u);
  EXPECT_EQ(refreshes(), 1u);
}

TEST_F(SessionTest, RenewalsNeverOverlapAndATokenRenewedMeanwhileIsReused) {
  auto gate = std::make_shared<Gate>();
  server_->on("POST", "/api/v1/auth/refresh", [gate](const Recorded&) {
    gate->wait();
    return Reply{.body = R"({"data":{"tokens":{"access_token":"new-access",)"
                         R"("refresh_token":"refresh-2"}}})"};
  });
  // Two callers met a 401 with the same old token: the interface (no token to compare) and the
  // engine. Only one refresh reaches the server, with the refresh token stored at the time.
  auto first = std::async(std::launch::async, [&] { return renewer_->renew(); });
  // Once the handler waits at the gate, the first caller holds the renewer's mutex and has already
  // sent refresh-1, so the second cannot get in ahead of it.
  gate->waitForWaiters(1);
  auto second = std::async(std::launch::async, [&] { return renewer_->renew("old-access"); });
  // It does not matter whether the second caller has reached the mutex yet. Whenever it gets in,
  // the stored "new-access" differs from its "old-access", and it returns that token without a
  // request.
  gate->open();
  Renewal a = first.get();
  Renewal b = second.get();
  EXPECT_EQ(a.outcome, RenewalOutcome::Renewed);
  EXPECT_EQ(b.outcome, RenewalOutcome::Renewed);
  EXPECT_EQ(a.accessToken, "new-access");
  EXPECT_EQ(b.accessToken, "new-access");
  EXPECT_EQ(refreshes(), 1u);
}

TEST_F(SessionTest, WhenRenewalIsRefusedTheRequestFailsAsBeforeAndTheEngineWaitsForSignIn) {
  struct Case {
    std::string name;
    std::string refreshToken;
    Reply refreshReply;
    // Zero for the case without a refresh token, since renewLocked gives up before sending
    // anything; one where the server was asked.
    size_t refreshRequests;
    std::string renewError;
  };
  const std::vector<Case> cases = {
      {"no refresh token", "", Reply{}, 0, "No refresh token"},
      {"server refuses", "refresh-1",
       Reply{.status = 401, .body = R"({"error":{"message":"Your session has ended."}})"}, 1,
       "Your session has ended."},
      {"answer without tokens", "refresh-1", Reply{.body = R"({"data":{}})"}, 1,
       "The server sent no tokens"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One engine and one server serve all the cases, so the counts start afresh here, and SignedIn
    // below ends the wait the previous case left behind.
    server_->clearRequests();
    tokens_.put("access_token", "old-access");
    tokens_.put("refresh_token", c.refreshToken);
    engine_->SignedIn();
    server_->on("GET", "/api/sync/pull", Reply{.status = 401, .body = kExpired});
    renewWith(c.refreshReply);

    EXPECT_EQ(engine_->Pull("contacts").err.message(),
              std::string("api /api/sync/pull: 401: ") + kExpired);
    EXPECT_EQ(refreshes(), c.refreshRequests);
    SyncStatus status = engine_->Status();
    EXPECT_TRUE(status.needsSignIn);
    EXPECT_EQ(toJson(status)["needs_sign_in"], true);
    // The tokens stay where they were.
    EXPECT_EQ(tokens_.get("access_token"), "old-access");
    // Each of these refusals returns before renewLocked reaches its first store_.set, so neither
    // token is touched.
    EXPECT_EQ(tokens_.get("refresh_token"), c.refreshToken);
    // A refused token is not renewed again: the spent refresh token would end the session.
    (void)engine_->Pull("contacts");
    EXPECT_EQ(refreshes(), c.refreshRequests);
    // Must come after the count above: the renewer itself remembers no refusal, so this direct
    // call may send another refresh. It shows the reason that the engine's own error leaves out.
    EXPECT_EQ(renewer_->renew().err.message(), c.renewError);
  }
}

TEST_F(SessionTest, AnUnansweredRenewalLeavesTheSignInAlone) {
  server_->on("GET", "/api/sync/pull", Reply{.status = 401, .body = kExpired});
  // A 503 counts as transient, so the outcome is Unavailable rather than Refused: the engine keeps
  // the sign-in, and each of the two pulls tries its own refresh.
  renewWith(Reply{.status = 503, .body = "maintenance"});
  EXPECT_EQ(engine_->Pull("contacts").err.message(),
            std::string("api /api/sync/pull: 401: ") + kExpired);
  EXPECT_FALSE(engine_->Status().needsSignIn);
  EXPECT_EQ(tokens_.get("refresh_token"), "refresh-1");
  // Tried again at the next request.
  (void)engine_->Pull("contacts");
  EXPECT_EQ(refreshes(), 2u);
}

TEST_F(SessionTest, ACommandAnswered401IsSentOnceMoreWithTheSameCommandId) {
  ASSERT_FALSE(
      engine_->QueueCommands({{.id = "cmd-1", .method = "POST", .path = "/invoices"}}).err);
  server_->on("POST", "/api/v1/invoices", [](const Recorded& r) {
    if (r.header("Authorization") != "Bearer new-access")
      return Reply{.status = 401, .body = kExpired};
    return Reply{.status = 201, .body = R"({"data":{"id":"inv-1"}})"};
  });
  renewGivingNewTokens();
  auto flushed = engine_->FlushCommands();
  ASSERT_FALSE(flushed.err) << flushed.err.message();
  // The 401 and the repeat count as one applied command, though the route was called twice.
  EXPECT_EQ(flushed.value.applied, 1);
  auto sent = server_->requests("POST", "/api/v1/invoices");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("X-Command-Id"), "cmd-1");
  EXPECT_EQ(sent[1].header("X-Command-Id"), "cmd-1");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer new-access");
}

TEST_F(SessionTest, ANewTokenEndsTheWaitForASignInAsSoonAsItIsStored) {
  // No tokens at all yet (the program started signed out): the request is refused and cannot
  // be renewed. Then the interface stores tokens; the status says so at once.
  tokens_.put("access_token", "");
  tokens_.put("refresh_token", "");
  server_->on("GET", "/api/sync/pull", Reply{.status = 401, .body = kExpired});
  (void)engine_->Pull("contacts");
  ASSERT_TRUE(engine_->Status().needsSignIn);
  tokens_.put("access_token", "stored-by-the-interface");
  // Storing the token is enough; SignedIn is not called here.
  EXPECT_FALSE(engine_->Status().needsSignIn);
}

TEST_F(SessionTest, WaitingForSignInTheWorkerOnlyProbesUntilANewSignIn) {
  server_->on("GET", "/api/health", Reply{.body = "ok"});
  server_->on("GET", "/api/sync/pull", [](const Recorded& r) {
    if (r.header("Authorization") != "Bearer signed-in-again")
      return Reply{.status = 401, .body = kExpired};
    return Reply{.body = kEmptyPull};
  });
  // The refused renewal is what puts the engine into the waiting state the rest of the test needs.
  renewWith(Reply{.status = 401, .body = R"({"error":{"message":"Your session has ended."}})"});
  (void)engine_->Pull("contacts");
  ASSERT_TRUE(engine_->Status().needsSignIn);
  // Forgets the pull and the refresh that led here, so the zero counts below cover the worker
  // alone.
  server_->clearRequests();

  // With an hour between passes, a pull seen within the ten seconds below must come from SignedIn,
  // not from the timer.
  engine_->StartAutoSync({"contacts"}, std::chrono::hours(1));
  // The deadline turns a worker that never acts into a failed expectation instead of a hanging
  // test.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (server_->count("GET", "/api/health") < 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  // The pass after the probe found nothing to do: no pull, no renewal.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server_->count("GET", "/api/sync/pull"), 0u);
  EXPECT_EQ(refreshes(), 0u);

  // The user signs in: the next pass runs at once, not an hour later.
  tokens_.put("access_token", "signed-in-again");
  // Called after the token is stored, so the pass it wakes already reads the new one.
  engine_->SignedIn();
  EXPECT_FALSE(engine_->Status().needsSignIn);
  until = std::chrono::steady_clock::now() + 10s;
  while (server_->count("GET", "/api/sync/pull") < 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  // Stopped before counting, so that the worker adds no request while the checks run.
  engine_->StopAutoSync();
  EXPECT_EQ(server_->count("GET", "/api/sync/pull"), 1u);
  EXPECT_EQ(server_->requests("GET", "/api/sync/pull")[0].header("Authorization"),
            "Bearer signed-in-again");
}

}  // namespace
}  // namespace corb::sync::testing
