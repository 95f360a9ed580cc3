// corbellane-bridge: the program's App without a window, serving the bridge over standard
// input and output, one JSON object per line, for tests that drive the real engine.
//
//   in:  {"id": 7, "method": "LocalList", "args": ["accounts"]}
//   out: {"id": 7, "result": [...]}   or   {"id": 7, "error": "sync engine not initialized"}
//
// Each call runs on a thread of its own, so answers may come out of order. Lines that are not
// answers (the "[sync] open failed:" line) never begin with "{". At the end of input the calls
// in flight are answered, then the harness exits. Window methods do nothing; dialogs answer
// $CORBELLANE_DIALOG_PATH, or are cancelled when it is unset or empty; CloseWindow ends the
// harness after answering.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "app.h"
#include "bridge/dispatcher.h"
#include "build_settings.h"

namespace corb::desktop {
namespace {

// Set on the thread of the call that asked to quit (CloseWindow, an update's install), which
// exits once that call is answered. Another call's thread finishing in the meantime must not
// end the process before that answer is written.
thread_local bool quitRequested = false;

class HarnessContext final : public Context {
 public:
  void Minimise() override {}
  void Maximise() override {}
  void Unmaximise() override {}
  void ToggleMaximise() override {}
  bool IsMaximised() override { return false; }
  void Quit() override { quitRequested = true; }

  Result<std::string> OpenFileDialog(const std::string&) override { return chosenPath(); }
  Result<std::string> SaveFileDialog(const std::string&, const std::string&) override {
    return chosenPath();
  }
  Result<std::string> ChooseFolder(const std::string&) override { return chosenPath(); }

 private:
  static std::string chosenPath() {
    const char* path = std::getenv("CORBELLANE_DIALOG_PATH");
    return path ? path : "";
  }
};

[[noreturn]] void exitNow() {
  std::fflush(stdout);
  std::fflush(stderr);
  // Detached workers (auto-sync, background pulls) may still run; skip static destructors.
  std::_Exit(0);
}

class InFlight {
 public:
  void begin() {
    std::lock_guard lock(mu_);
    ++n_;
  }
  void end() {
    std::lock_guard lock(mu_);
    if (--n_ == 0) cv_.notify_all();
  }
  void waitIdle() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return n_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

void reply(const Json& id, Result<Json> r) {
  Json out = Json::object();
  out["id"] = id;
  if (r.err)
    out["error"] = r.err.message();
  else
    out["result"] = std::move(r.value);
  writeStdoutLine(dumpJson(out));
}

int serve() {
  auto kc = NewKeychain();
  UpdateSettings settings{build::kVersion, build::kDefaultUpdateFeedURL,
                          build::kDefaultUpdatePublicKey};
  // Lives until the process ends: detached calls and workers may still hold it.
  App* app = new App(kc, makeUpdateService(settings));
  auto ctx = std::make_shared<HarnessContext>();
  std::thread([app, ctx] { app->startup(ctx); }).detach();

  InFlight inflight;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::string why;
    auto request = parseJson(line, &why);
    if (!request || !request->is_object()) {
      reply(nullptr, fail("invalid request: " + (request ? "not a JSON object" : why)));
      continue;
    }
    Json id = request->contains("id") ? (*request)["id"] : Json(nullptr);
    auto method = stringMember(*request, "method");
    if (!method) {
      reply(id, fail("invalid request: \"method\" must be a string"));
      continue;
    }
    Json args = request->contains("args") ? (*request)["args"] : Json::array();
    inflight.begin();
    try {
      std::thread([app, &inflight, id, name = *method, args = std::move(args)] {
        reply(id, dispatch(*app, name, args));
        if (quitRequested) exitNow();
        inflight.end();
      }).detach();
    } catch (const std::system_error& e) {
      reply(id, fail(std::string("cannot start the call: ") + e.what()));
      inflight.end();
    }
  }
  inflight.waitIdle();
  exitNow();
}

}  // namespace
}  // namespace corb::desktop

int main() {
  std::ios::sync_with_stdio(false);
  return corb::desktop::serve();
}
