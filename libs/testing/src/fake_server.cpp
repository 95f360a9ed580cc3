/*
 * Runs an HTTP server on a loopback port in a thread of its own and passes its requests to
 * serve(). That records the request, looks for an exact route and then a prefix route, and turns
 * the handler's Reply into the response. Routes and recorded requests share one mutex, because the
 * test changes and reads them while server workers use them. Gate lets a test hold a handler
 * midway.
 */
#include "corb/testing/fake_server.h"

#include <chrono>

#include "corb/testing/warm_http_server.h"

namespace corb::testing {

// Header names compare without regard to case (the map's own order).
std::string Recorded::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

bool Recorded::hasHeader(const std::string& name) const {
  return headers.count(name) > 0;
}

std::string Recorded::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? "" : it->second;
}

FakeServer::FakeServer() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Patch(".*", handler);
  server_.Delete(".*", handler);
  server_.set_keep_alive_timeout(1);
  // Answers go out in two writes (head, body); without this, Nagle's algorithm and the
  // client's delayed acknowledgement stall every answer by tens of milliseconds.
  server_.set_tcp_nodelay(true);
  port_ = server_.bind_to_any_port("127.0.0.1");
  warmUpHttpServer();
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
  stop();
}

void FakeServer::stop() {
  if (stopped_) return;
  stopped_ = true;
  server_.stop();
  // The join waits for handlers still running, so a Gate that one of them waits at must be opened
  // first.
  if (thread_.joinable()) thread_.join();
}

std::string FakeServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeServer::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  routes_[{method, path}] = std::move(handler);
}

void FakeServer::on(const std::string& method, const std::string& path, Reply reply) {
  on(method, path, [reply](const Recorded&) { return reply; });
}

void FakeServer::onPrefix(const std::string& method, const std::string& prefix, Handler handler) {
  std::lock_guard lock(mu_);
  // Prefix routes are tried in the order added and the first match wins, so add "/a/b" before
  // "/a".
  prefixRoutes_.push_back({{method, prefix}, std::move(handler)});
}

void FakeServer::script(const std::string& method, const std::string& path,
                        std::vector<Reply> replies) {
  // std::function needs a copyable handler and serve() copies it for each request, so the copies
  // share one list and one counter.
  auto state = std::make_shared<std::pair<std::mutex, std::vector<Reply>>>();
  state->second = std::move(replies);
  auto next = std::make_shared<size_t>(0);
  on(method, path, [state, next](const Recorded&) {
    std::lock_guard lock(state->first);
    const auto& list = state->second;
    if (list.empty()) return Reply{.status = 404, .body = "{}"};
    // With two replies, *next goes 0, 1, 2 and the indexes are 0, 1, 1. The empty list is answered
    // above because size() - 1 would wrap round.
    size_t at = std::min(*next, list.size() - 1);
    ++*next;
    return list[at];
  });
}

std::vector<Recorded> FakeServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<Recorded> FakeServer::requests(const std::string& method,
                                           const std::string& path) const {
  std::lock_guard lock(mu_);
  std::vector<Recorded> out;
  for (const auto& r : requests_) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

size_t FakeServer::count(const std::string& method, const std::string& path) const {
  return requests(method, path).size();
}

void FakeServer::clearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

bool FakeServer::waitFor(const std::function<bool(const std::vector<Recorded>&)>& seen,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // `seen` runs with mu_ held, so it must use only the list it is given; calling count() or
  // requests() there would deadlock.
  return recorded_.wait_for(lock, timeout, [&] { return seen(requests_); });
}

void FakeServer::serve(const httplib::Request& req, httplib::Response& res) {
  Recorded rec{req.method, req.path, req.target, req.body, req.headers, req.params};
  Handler handler;
  {
    // The handler is copied under the lock but run after its release, so it can block at a Gate or
    // call on() and requests() without holding up other requests.
    std::lock_guard lock(mu_);
    requests_.push_back(rec);
    auto it = routes_.find({req.method, req.path});
    if (it != routes_.end()) {
      handler = it->second;
    } else {
      for (const auto& [route, prefixHandler] : prefixRoutes_)
        if (route.first == req.method && req.path.starts_with(route.second)) {
          handler = prefixHandler;
          break;
        }
    }
  }
  // Waiters are woken before the handler runs, so waitFor() can return while the answer is still
  // outstanding.
  recorded_.notify_all();
  Reply reply =
      handler ? handler(rec) : Reply{.status = 404, .body = R"({"error":{"message":"not found"}})"};
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  if (reply.drop) {
    // Promise a body, then give up before sending it: the caller sees a broken answer.
    res.set_content_provider(1024, reply.contentType,
                             [](size_t, size_t, httplib::DataSink&) { return false; });
    return;
  }
  res.set_content(reply.body, reply.contentType);
}

void Gate::open() {
  {
    std::lock_guard lock(mu_);
    open_ = true;
  }
  cv_.notify_all();
}

void Gate::wait() {
  std::unique_lock lock(mu_);
  ++waiters_;
  // Wakes waitForWaiters(), which sleeps on the same condition variable.
  cv_.notify_all();
  cv_.wait(lock, [&] { return open_; });
}

void Gate::waitForWaiters(int n) {
  std::unique_lock lock(mu_);
  // An open gate ends the wait too, even with fewer than n arrivals, since it no longer holds
  // callers.
  cv_.wait(lock, [&] { return waiters_ >= n || open_; });
}

}  // namespace corb::testing
