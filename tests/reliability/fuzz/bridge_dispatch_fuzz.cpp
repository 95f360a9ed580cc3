// The bridge from the page's side: the input is one request as the harness reads it (a JSON
// object with "method" and "args"), decoded and dispatched exactly as corbellane-bridge and the
// window do, against a real App with its engine, credential file store and a server address
// that refuses connections. Every answer must serialise, whatever the arguments.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app.h"
#include "bridge/dispatcher.h"
#include "build_settings.h"
#include "corb/json.h"
#include "fuzz_support.h"

namespace corb::desktop {
namespace {

class FuzzContext final : public Context {
 public:
  explicit FuzzContext(std::string dir) : dir_(std::move(dir)) {}
  void Minimise() override {}
  void Maximise() override {}
  void Unmaximise() override {}
  void ToggleMaximise() override {}
  bool IsMaximised() override { return false; }
  void Quit() override {}
  Result<std::string> OpenFileDialog(const std::string&) override { return dir_ + "/opened"; }
  Result<std::string> SaveFileDialog(const std::string&, const std::string&) override {
    return dir_ + "/saved";
  }
  Result<std::string> ChooseFolder(const std::string&) override { return dir_; }

 private:
  std::string dir_;
};

// Taken down when the fuzzer exits, before the objects made ahead of it, so the engine's
// background work is stopped and joined while everything it uses still exists.
App& app() {
  static std::unique_ptr<App> a = [] {
    std::string home = fuzz::scratchDir("bridge");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("CORBELLANE_KEYRING_PASSPHRASE", "fuzz-passphrase", 1);
    // Port 9 on loopback: nothing listens, so every request fails at once.
    ::setenv("VITE_API_URL", "http://127.0.0.1:9/api", 1);
    UpdateSettings settings{build::kVersion, "", ""};
    auto created = std::make_unique<App>(NewKeychain(), makeUpdateService(settings));
    created->startup(std::make_shared<FuzzContext>(home));
    // No timer passes in the background: each input's work is its own.
    if (auto engine = created->engine()) engine->StopAutoSync();
    return created;
  }();
  return *a;
}

}  // namespace
}  // namespace corb::desktop

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corb;
  auto request = parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!request || !request->is_object()) return 0;
  auto method = stringMember(*request, "method");
  if (!method) return 0;
  Json args = request->contains("args") ? (*request)["args"] : Json::array();
  auto answer = desktop::dispatch(desktop::app(), *method, args);
  Json out = Json::object();
  if (answer.err)
    out["error"] = answer.err.message();
  else
    out["result"] = std::move(answer.value);
  if (dumpJson(out).empty()) abort();
  return 0;
}
