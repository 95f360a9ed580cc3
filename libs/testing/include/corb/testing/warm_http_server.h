#pragma once
// For tests that run cpp-httplib servers: call warmUpHttpServer() before starting one.
//
// The library's request parser keeps function-local statics (the set of known methods, among
// others) that the first worker thread to parse a request builds. The library is not compiled
// with ThreadSanitizer, so the sanitizer misses the guard around that first build and reports
// every later reader in another worker as a race. Serving a GET and a POST on a throwaway
// server that is stopped and joined here builds those statics on a thread that every later
// server thread is ordered after. It costs a few milliseconds once per process.
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace corb::testing {

inline void warmUpHttpServer() {
  static std::once_flag once;
  std::call_once(once, [] {
    httplib::Server server;
    auto answer = [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    };
    server.Get("/warm", answer);
    server.Post("/warm", answer);
    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return;  // no loopback port: the tests that need one will say so themselves
    std::thread listener([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(false);
      // Only the parsing on the server's side matters here, not the answers.
      (void)client.Get("/warm?a=1", {{"Accept", "application/json"}});
      (void)client.Post("/warm", R"({"a":1})", "application/json");
    }
    server.stop();
    listener.join();
  });
}

}  // namespace corb::testing
