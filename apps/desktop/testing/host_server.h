// The accounting server as the host's tests need it, on the shared loopback fake: health, an
// empty pull, push (every change "ok" unless told otherwise), renewal of the sign-in and
// document commands. `http` records every request.
#pragma once

#include <mutex>
#include <string>

#include "corb/json.h"
#include "corb/testing/fake_server.h"

namespace corb::desktop::testing {

using corb::testing::Recorded;

class HostServer {
 public:
  HostServer();
  // Stops serving first: the handlers read the state below until the server's thread is joined.
  ~HostServer() { http.stop(); }
  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;

  std::string apiURL() const { return http.url() + "/api"; }

  // How every change of a push is answered from now on.
  void setPushResult(Json result);

  corb::testing::FakeServer http;

 private:
  std::mutex mu_;
  Json pushResult_ = Json{{"ok", true}, {"new_version", 1}};
  int nextId_ = 1;
  int renewals_ = 0;  // the refresh token that works is "r-" + (renewals_ + 1)
};

}  // namespace corb::desktop::testing
