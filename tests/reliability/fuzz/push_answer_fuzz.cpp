// Push answers from a hostile or broken server: three changes wait in the outbox and the input
// is the body of the answer to POST /sync/push. Whatever comes back, no change may vanish
// unless the server said "ok" for it, and the outbox never holds more rows than entities.
#include <cstdint>
#include <memory>
#include <string>

#include "corb/json.h"
#include "engine.h"
#include "fuzz_support.h"

namespace {

constexpr int kEntities = 3;

struct World {
  corb::fuzz::AnswerServer server;
  std::shared_ptr<corb::sync::Engine> engine;
  World() {
    auto opened = corb::sync::Engine::Open(corb::fuzz::scratchDir("push") + "/sync.db",
                                           server.base(), [] { return std::string("t"); });
    if (!opened.ok()) abort();
    engine = opened.value;
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

std::string entityId(int k) {
  return "0190a0b0-0000-7000-8000-00000000000" + std::to_string(k);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  static int64_t round = 0;
  ++round;
  // Three waiting changes: the first byte decides which entity is deleted instead of changed.
  int deleted = size ? data[0] % 5 : 4;
  for (int k = 0; k < kEntities; ++k) {
    auto current = w.engine->LocalGet("contacts", entityId(k));
    if (!current.ok()) abort();
    corb::Json fields = {{"name", "Contact " + std::to_string(round)}, {"kind", "customer"}};
    corb::Error err;
    if (k == deleted && !current.value.is_null())
      err = w.engine->LocalDelete("contacts", entityId(k));
    else if (current.value.is_null())
      err = w.engine->LocalCreate("contacts", entityId(k), fields);
    else
      err = w.engine->LocalUpdate("contacts", entityId(k), fields);
    if (err) abort();
  }
  auto before = w.engine->PendingCount();
  w.server.set(200, std::string(reinterpret_cast<const char*>(data), size));
  auto pushed = w.engine->Push();
  auto after = w.engine->PendingCount();
  if (!before.ok() || !after.ok()) abort();
  if (after.value > kEntities) abort();
  // Only the server's "ok" removes a change.
  if (before.value - after.value > pushed.value.pushed) abort();
  for (const auto& entry : w.engine->GetPendingChanges().value) (void)corb::dumpJson(toJson(entry));
  return 0;
}
