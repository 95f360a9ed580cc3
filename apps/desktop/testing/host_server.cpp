/*
 * Sets up the answers a desktop host gets under test: fixed ones for health and pull, computed
 * ones for push, renewal and document commands. The computed handlers share the push result, the
 * renewal count and the id counter under mu_, so a test can change the push result while the
 * server runs.
 */
#include "host_server.h"

namespace corb::desktop::testing {

using corb::testing::Reply;

HostServer::HostServer() {
  http.on("GET", "/api/health", Reply{.body = R"({"status":"ok"})"});
  http.on("GET", "/api/sync/pull", Reply{.body = R"({"data":[],"cursor":"","count":0})"});
  http.on("POST", "/api/sync/push", [this](const Recorded& req) {
    auto body = parseJson(req.body);
    Json results = Json::array();
    std::lock_guard lock(mu_);
    // One result per change: three changes get three copies of pushResult_. A body that does not
    // parse or has no changes gets an empty list.
    if (body && body->contains("changes"))
      for (size_t i = 0; i < (*body)["changes"].size(); ++i) results.push_back(pushResult_);
    return Reply{.body = dumpJson(Json{{"results", results}})};
  });
  // Renewal of the sign-in: only the current refresh token works, and it works once.
  http.on("POST", "/api/v1/auth/refresh", [this](const Recorded& req) {
    auto body = parseJson(req.body);
    std::string presented = body ? nonEmptyString(*body, "refresh_token") : "";
    std::lock_guard lock(mu_);
    // At the start only "r-1" works. It yields "a-2" and "r-2", and presenting "r-1" again gets
    // the 401.
    if (presented.empty() || presented != "r-" + std::to_string(renewals_ + 1))
      return Reply{.status = 401,
                   .body = R"({"error":{"message":"Your session has ended. Sign in again."}})"};
    ++renewals_;
    std::string n = std::to_string(renewals_ + 1);
    return Reply{
        .body = dumpJson(Json{
            {"data", {{"tokens", {{"access_token", "a-" + n}, {"refresh_token", "r-" + n}}}}}})};
  });
  // Document commands: paths under /bad are refused, everything else is created.
  auto command = [this](const Recorded& req) {
    if (req.path.starts_with("/api/v1/bad"))
      return Reply{.status = 422, .body = R"({"error":{"message":"Invoice is not valid"}})"};
    std::lock_guard lock(mu_);
    return Reply{.status = 201,
                 .body = dumpJson(Json{{"data", {{"id", "srv-" + std::to_string(nextId_++)}}}})};
  };
  // The prefix also covers the refresh path, which has its own exact handler above.
  for (const char* method : {"POST", "PUT", "DELETE"}) http.onPrefix(method, "/api/v1/", command);
}

void HostServer::setPushResult(Json result) {
  std::lock_guard lock(mu_);
  pushResult_ = std::move(result);
}

}  // namespace corb::desktop::testing
