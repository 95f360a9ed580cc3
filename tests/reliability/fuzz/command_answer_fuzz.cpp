// Answers to queued document commands from a hostile or broken server. A draft and its post
// (whose path takes the draft's id from the answer) wait in the queue; the first two input
// bytes pick the status, the rest is the body. The queue must stay consistent: stored error
// texts stay within their bound, listed commands serialise, and nothing is sent out of order.
#include <cstdint>
#include <memory>
#include <string>

#include "corb/json.h"
#include "engine.h"
#include "fuzz_support.h"

namespace {

struct World {
  corb::fuzz::AnswerServer server;
  std::shared_ptr<corb::sync::Engine> engine;
  World() {
    auto opened = corb::sync::Engine::Open(corb::fuzz::scratchDir("commands") + "/sync.db",
                                           server.base(), [] { return std::string("t"); });
    if (!opened.ok()) abort();
    engine = opened.value;
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

constexpr int kStatuses[] = {200, 201, 202, 204, 299, 300, 302, 304, 400, 401, 403, 404,
                             408, 409, 413, 422, 429, 500, 502, 503, 504, 100, 199, 599};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  auto listed = w.engine->ListCommands();
  if (!listed.ok()) abort();
  if (listed.value.empty()) {
    corb::sync::CommandInput draft{"", "POST",     "/invoices", corb::Json{{"memo", "fuzz"}},
                                   -1, "invoices", "Invoice"};
    corb::sync::CommandInput post{"",         "POST", "/invoices/{parent}/post", nullptr, 0,
                                  "invoices", "Post"};
    if (!w.engine->QueueCommands({draft, post}).ok()) abort();
  } else {
    for (const auto& c : listed.value)
      if (c.status == "rejected") (void)w.engine->RetryCommand(c.id);
  }
  int status = 200;
  std::string body;
  if (size >= 2) {
    status = kStatuses[(data[0] ^ data[1]) % (sizeof kStatuses / sizeof *kStatuses)];
    body.assign(reinterpret_cast<const char*>(data) + 2, size - 2);
  }
  w.server.set(status, body);
  (void)w.engine->FlushCommands();
  auto after = w.engine->ListCommands();
  if (!after.ok()) abort();
  for (size_t i = 0; i < after.value.size(); ++i) {
    const auto& c = after.value[i];
    if (c.error.size() > 580) abort();
    if (c.status != "pending" && c.status != "rejected") abort();
    (void)corb::dumpJson(toJson(c));
  }
  return 0;
}
