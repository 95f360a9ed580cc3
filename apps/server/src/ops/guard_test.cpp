// The rate limit and the escalating auto-ban policy, with the server's clock moved forward.
#include "corb/timefmt.h"
#include "testing/server_fixture.h"

namespace corb::server::testing {
namespace {

// Drives the guard through HTTP as a client would: attempt() spends one failed sign-in from the
// given client's address, and summary() reads the operators' view with the owner's token.
class Security : public ServerTest {
 protected:
  Resp attempt(httplib::Client& c) {
    return toResp(c.Post("/api/v1/auth/login",
                         R"({"email":"owner@example.com","password":"a guess"})",
                         "application/json"));
  }
  Json summary(const std::string& token) {
    return get("/api/v1/admin/security/summary", token).data();
  }
};

// Each round commits an offence, checks the ban and waits it out on one server clock, so the level
// climbs by one a round. The fifth offence comes about 8 days 13 hours after the first (5 + 8 + 24
// hours, then 7 days), well inside the 30 days for which offences are remembered.
TEST_F(Security, RepeatOffendersAreBannedFiveEightTwentyFourHoursThenSevenDays) {
  std::string owner = setupCompany();
  // Three failures make an offence here (ten by default), without the slowing down.
  app->loginGuard().refuseAfter = 3;
  // The whole test makes 18 failed attempts (5 rounds of 3, then 3 from the local machine), so 100
  // stays out of reach.
  app->loginGuard().slowAfter = 100;
  auto attacker = clientFrom("127.0.0.2");
  // Indexed by level - 1. The fifth entry repeats the fourth to show that the ladder stops at 7
  // days.
  const std::vector<int64_t> bans = {5 * 3600, 8 * 3600, 24 * 3600, 7 * 86400, 7 * 86400};
  for (size_t level = 1; level <= bans.size(); ++level) {
    SCOPED_TRACE("offence " + std::to_string(level));
    EXPECT_EQ(attempt(*attacker).status, 401);
    EXPECT_EQ(attempt(*attacker).status, 401);
    EXPECT_EQ(attempt(*attacker).status, 429);  // locked out: the offence
    // Bans are checked before routing, so even the health route, which needs no sign-in, is
    // refused.
    auto refused = toResp(attacker->Get("/api/health"));
    ASSERT_EQ(refused.status, 429);
    EXPECT_EQ(refused.json["error"]["code"], "IP_BANNED");
    EXPECT_NEAR(std::stoll(refused.header("Retry-After")), bans[level - 1], 2);

    Json s = summary(owner);
    EXPECT_EQ(s["banned_ips_now"], 1);
    ASSERT_EQ(s["active_bans"].size(), 1u);
    EXPECT_EQ(s["active_bans"][0]["ip"], "127.0.0.2");
    EXPECT_EQ(s["active_bans"][0]["level"], level);
    EXPECT_EQ(s["active_bans"][0]["reason"], "Repeated failed sign-ins");
    auto expires = parseRfc3339(s["active_bans"][0]["expires_at"].get<std::string>());
    ASSERT_TRUE(expires);
    EXPECT_NEAR(*expires, app->clock().now() + bans[level - 1], 2);
    EXPECT_EQ(s["recent_threats"][0]["type"], "brute_force");
    // Checked in the first round only, because later rounds give other numbers: the second ban
    // falls about 5 hours after the first, so both lie within 24 hours.
    if (level == 1) {
      EXPECT_EQ(s["auto_bans_24h"], 1);
    }

    // Tests both sides of the expiry. For the first ban of 18000 seconds the clock moves 17995,
    // still refused, and then 10 more, 5 past the end. The margins leave room for time that passes
    // while the test runs.
    app->clock().advance(bans[level - 1] - 5);
    EXPECT_EQ(toResp(attacker->Get("/api/health")).status, 429);
    app->clock().advance(10);
    EXPECT_EQ(toResp(attacker->Get("/api/health")).status, 200);
    EXPECT_EQ(summary(owner)["banned_ips_now"], 0);
  }

  // The operators were told, once per address with the repeats counted.
  int64_t count = 0;
  // Unread repeats fold into one row, so the counts are summed rather than the rows. The Json copy
  // keeps the list alive for the whole loop, whatever happens to the temporary response.
  for (const auto& n : Json(get("/api/v1/notifications", owner).data())) {
    if (n["title"] == "IP address banned") count += n["count"].get<int64_t>();
  }
  EXPECT_EQ(count, 5);
  auto critical = get("/api/v1/user-activity?severity=critical&page_size=50", owner).data();
  int bansLogged = 0;
  for (const auto& e : critical) bansLogged += e["action"] == "security.ban";
  EXPECT_EQ(bansLogged, 5);

  // The machine itself is never banned: its lock-out is only recorded.
  auto local = clientFrom("127.0.0.1");
  // Three failures reach refuseAfter, so this is an offence like those above, yet the next request
  // must still pass.
  for (int i = 0; i < 3; ++i) attempt(*local);
  EXPECT_EQ(toResp(local->Get("/api/health")).status, 200);
  Json s = summary(owner);
  EXPECT_EQ(s["banned_ips_now"], 0);
  EXPECT_EQ(s["recent_threats"][0]["ip"], "127.0.0.1");
}

class Flood : public Security {
 protected:
  void adjust(Settings& s) override { s.rateLimitPerMinute = 20; }
};

// With a limit of 20, requests 1 to 20 pass, 21 to 39 are refused by the limit, and the 40th, the
// twentieth over it, brings the ban and is already answered with it.
TEST_F(Flood, FloodsAreLimitedThenBannedAndBansOutliveARestart) {
  std::string owner = setupCompany();
  // The requests below fall into one minute of the server's clock.
  app->clock().advance(60 - app->clock().now() % 60);
  auto attacker = clientFrom("127.0.0.3");
  for (int i = 0; i < 20; ++i) ASSERT_EQ(toResp(attacker->Get("/api/health")).status, 200) << i;
  for (int i = 0; i < 19; ++i) {
    auto r = toResp(attacker->Get("/api/health"));
    ASSERT_EQ(r.status, 429);
    EXPECT_EQ(r.json["error"]["code"], "RATE_LIMITED");
    EXPECT_GT(std::stoll(r.header("Retry-After")), 0);
  }
  auto banned = toResp(attacker->Get("/api/health"));
  EXPECT_EQ(banned.json["error"]["code"], "IP_BANNED");
  EXPECT_NEAR(std::stoll(banned.header("Retry-After")), 5 * 3600, 2);

  // The owner's own machine is not limited.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(get("/api/v1/auth/me", owner).status, 200);
  Json s = summary(owner);
  // The 19 RATE_LIMITED answers and the request that set off the ban.
  EXPECT_EQ(s["rate_limited_last_hour"], 20);
  ASSERT_EQ(s["rate_limit_hits_5min"].size(), 1u);
  EXPECT_EQ(s["rate_limit_hits_5min"][0]["ip"], "127.0.0.3");
  EXPECT_EQ(s["rate_limit_hits_5min"][0]["hits"], 20);
  EXPECT_EQ(s["recent_threats"][0]["type"], "request_flood");
  EXPECT_EQ(s["active_bans"][0]["level"], 1);

  // Passes how far the server's clock runs ahead of real time, so that the restarted server
  // carries on from the same moment. The ban seen next can only have come from the database.
  restart(app->clock().now() - nowUnix());
  EXPECT_EQ(toResp(attacker->Get("/api/health")).json["error"]["code"], "IP_BANNED");
  std::string again = login("owner@example.com", "correct horse battery");
  EXPECT_EQ(del("/api/v1/admin/security/bans/127.0.0.3", again).status, 200);
  EXPECT_EQ(toResp(attacker->Get("/api/health")).status, 200);
  // The first call already lifted the ban, so there is none left to find.
  EXPECT_EQ(del("/api/v1/admin/security/bans/127.0.0.3", again).status, 404);
  bool logged = false;
  for (const auto& e : Json(get("/api/v1/user-activity", again).data()))
    logged = logged || e["action"] == "security.unban";
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace corb::server::testing
