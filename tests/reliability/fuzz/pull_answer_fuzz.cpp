// Pull answers from a hostile or broken server: the input is the body of the answer to
// GET /sync/pull. The engine must refuse or apply it without crashing, and every stored copy
// must stay readable.
#include <cstdint>
#include <memory>
#include <string>

#include "engine.h"
#include "fuzz_support.h"

namespace {

struct World {
  corb::fuzz::AnswerServer server;
  std::shared_ptr<corb::sync::Engine> engine;
  World() {
    auto opened = corb::sync::Engine::Open(corb::fuzz::scratchDir("pull") + "/sync.db",
                                           server.base(), [] { return std::string("t"); });
    if (!opened.ok()) abort();
    engine = opened.value;
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  // The first byte picks the model, so cursors of several models come into play.
  static const char* kModels[] = {"contacts", "invoices", "items", "a&b=c"};
  std::string model = size ? kModels[data[0] % 4] : "contacts";
  w.server.set(200, std::string(reinterpret_cast<const char*>(data), size));
  (void)w.engine->Pull(model);
  // Whatever was stored reads back as JSON objects.
  auto listed = w.engine->LocalList(model);
  if (!listed.ok() || !listed.value.is_array()) abort();
  for (const auto& record : listed.value) {
    if (!record.is_object()) abort();
  }
  return 0;
}
