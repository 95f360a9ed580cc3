/*
 * Serves the sync and command routes from an httplib server on its own thread. Each handler first
 * records the request and then builds its answer, so a test can wait for a request with waitFor
 * and inspect it afterwards. mu_ guards the recorded list, the push result and the two counters,
 * which the handlers share with the test.
 */
#include "fake_server.h"
#include "corb/testing/warm_http_server.h"

namespace corb::desktop::testing {

FakeServer::FakeServer() {
  server_.Get("/api/health", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  server_.Get("/api/sync/pull", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    res.set_content(R"({"data":[],"cursor":"","count":0})", "application/json");
  });
  server_.Post("/api/sync/push", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    auto body = parseJson(req.body);
    Json results = Json::array();
    if (body && body->contains("changes"))
      for (size_t i = 0; i < (*body)["changes"].size(); ++i) {
        // Locked for each change, so a setPushResult during a push applies to the changes still to
        // be answered.
        std::lock_guard lock(mu_);
        results.push_back(pushResult_);
      }
    res.set_content(dumpJson(Json{{"results", results}}), "application/json");
  });
  // Renewal of the sign-in: only the current refresh token works, and it works once.
  server_.Post("/api/v1/auth/refresh", [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    auto body = parseJson(req.body);
    std::string presented = body ? nonEmptyString(*body, "refresh_token") : "";
    std::lock_guard lock(mu_);
    // The accepted token moves with the count: "r-1" at first, then "r-2" once a renewal has
    // succeeded. A refused attempt leaves the count as it is.
    if (presented.empty() || presented != "r-" + std::to_string(renewals_ + 1)) {
      res.status = 401;
      res.set_content(R"({"error":{"message":"Your session has ended. Sign in again."}})",
                      "application/json");
      return;
    }
    ++renewals_;
    std::string n = std::to_string(renewals_ + 1);
    res.set_content(
        dumpJson(Json{
            {"data", {{"tokens", {{"access_token", "a-" + n}, {"refresh_token", "r-" + n}}}}}}),
        "application/json");
  });
  // Document commands: paths under /bad are refused, everything else is created.
  auto command = [this](const httplib::Request& req, httplib::Response& res) {
    record(req);
    if (req.path.starts_with("/api/v1/bad")) {
      res.status = 422;
      res.set_content(R"({"error":{"message":"Invoice is not valid"}})", "application/json");
      return;
    }
    int id;
    {
      std::lock_guard lock(mu_);
      id = nextId_++;
    }
    res.status = 201;
    res.set_content(dumpJson(Json{{"data", {{"id", "srv-" + std::to_string(id)}}}}),
                    "application/json");
  };
  // httplib takes the first matching handler in order of registration. The refresh route also
  // matches this pattern, so it must stay registered before it.
  server_.Post(R"(/api/v1/.*)", command);
  server_.Put(R"(/api/v1/.*)", command);
  server_.Delete(R"(/api/v1/.*)", command);

  // Binding here, before the thread starts, picks a free port, so apiURL() is valid as soon as the
  // constructor returns.
  port_ = server_.bind_to_any_port("127.0.0.1");
  // Connections queue on the bound socket until the loop accepts them.
  corb::testing::warmUpHttpServer();
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

FakeServer::~FakeServer() {
  // stop() makes listen_after_bind return, without which the join would not end. The thread must
  // be gone before the members its handlers use are destroyed.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void FakeServer::record(const httplib::Request& req) {
  // The values follow the field order of SeenRequest. The query is filled in below, and a header
  // that was not sent is stored as "".
  SeenRequest seen{req.method,
                   req.path,
                   "",
                   req.get_header_value("Authorization"),
                   req.get_header_value("X-Command-Id"),
                   req.body};
  // For "/api/sync/pull?model=accounts" this stores "model=accounts", still in its encoded form.
  auto q = req.target.find('?');
  if (q != std::string::npos) seen.query = req.target.substr(q + 1);
  std::lock_guard lock(mu_);
  seen_.push_back(std::move(seen));
  cv_.notify_all();
}

std::vector<SeenRequest> FakeServer::requests() {
  std::lock_guard lock(mu_);
  return seen_;
}

std::vector<SeenRequest> FakeServer::requestsTo(const std::string& path) {
  std::vector<SeenRequest> out;
  // Works on the copy from requests(), so the lock is not held while filtering.
  for (auto& r : requests())
    if (r.path == path) out.push_back(r);
  return out;
}

bool FakeServer::waitFor(const std::function<bool(const std::vector<SeenRequest>&)>& pred,
                         std::chrono::seconds timeout) {
  std::unique_lock lock(mu_);
  // pred runs with mu_ held, so it must look only at the list it is given; calling requests() from
  // it would deadlock. False means time ran out. A request is recorded before its answer is built,
  // so the client may not have the answer yet.
  return cv_.wait_for(lock, timeout, [&] { return pred(seen_); });
}

void FakeServer::clear() {
  std::lock_guard lock(mu_);
  // Forgets the requests only; document ids and the renewal count go on from where they were.
  seen_.clear();
}

void FakeServer::setPushResult(Json result) {
  std::lock_guard lock(mu_);
  pushResult_ = std::move(result);
}

}  // namespace corb::desktop::testing
