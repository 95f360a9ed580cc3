/*
 * Makes scratch folders and runs a loopback server that gives its requests one stored answer.
 * set() changes that answer from the caller's thread while server workers read it, so both sides
 * take mu_ and status and body stay a pair.
 */
#include "fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace corb::fuzz {

std::string scratchDir(const std::string& name) {
  const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string templ = std::string(base) + "/corb-fuzz-" + name + "-XXXXXX";
  // mkdtemp writes the unique name over the X's in place, so templ then holds the real path.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("cannot make a scratch folder");
  return templ;
}

AnswerServer::AnswerServer() {
  server_.set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu_);
    res.status = status_;
    res.set_content(body_, "application/json");
  };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Delete(".*", handler);
  port_ = server_.bind_to_any_port("127.0.0.1");
  // Thrown before the thread starts, because a failed constructor runs no destructor and nothing
  // would join it.
  if (port_ <= 0) throw std::runtime_error("cannot bind the answer server");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

AnswerServer::~AnswerServer() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void AnswerServer::set(int status, std::string body) {
  std::lock_guard lock(mu_);
  status_ = status;
  body_ = std::move(body);
}

std::string AnswerServer::base() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/api";
}

}  // namespace corb::fuzz
