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
// harness after answering: no more input is read, the calls in flight are answered, and the
// harness exits. Every thread is joined and App with its engine is taken down before exit.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app.h"
#include "bridge/dispatcher.h"
#include "build_settings.h"
#include "call_threads.h"
#include "corb/fs.h"

namespace corb::desktop {
namespace {

// Set on the thread of the call that asked to quit (CloseWindow, an update's install); once
// that call is answered, the harness stops reading. Another call ending in the meantime must
// not stop it before that answer is written.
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

// A pipe whose one byte tells the input loop to stop reading.
class QuitSignal {
 public:
  QuitSignal() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  }
  ~QuitSignal() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void fire() {
    char byte = 1;
    while (::write(fds_[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  int readFd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

// Lines of standard input, until its end or until the quit signal fires.
class InputLines {
 public:
  explicit InputLines(int quitFd) : quitFd_(quitFd) {}

  // The next line without its line feed; nothing at the end of input, on a read failure or
  // once quit was asked for. A last line without a line feed still counts.
  std::optional<std::string> next() {
    while (true) {
      if (size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      if (ended_) {
        if (buffer_.empty()) return std::nullopt;
        return std::exchange(buffer_, std::string());
      }
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {quitFd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        fail("waiting for input", errno);
        return std::nullopt;
      }
      if (fds[1].revents) return std::nullopt;
      char chunk[65536];
      ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) fail("reading input", errno);
      if (n <= 0) {
        ended_ = true;
        continue;
      }
      buffer_.append(chunk, size_t(n));
    }
  }

 private:
  static void fail(const char* what, int err) {
    std::fprintf(stderr, "corbellane-bridge: %s: %s\n", what, files::errnoText(err).c_str());
  }

  int quitFd_;
  std::string buffer_;
  bool ended_ = false;
};

void reply(const Json& id, Result<std::string> r) {
  std::string head = "{\"id\":" + dumpJson(id);
  if (r.err)
    writeStdoutLine(head + ",\"error\":" + dumpJson(Json(r.err.message())) + "}");
  else
    writeStdoutLine(head + ",\"result\":" + r.value + "}");
}

int serve() {
  auto kc = NewKeychain();
  UpdateSettings settings{build::kVersion, build::kDefaultUpdateFeedURL,
                          build::kDefaultUpdatePublicKey};
  auto app = std::make_unique<App>(kc, makeUpdateService(settings));
  auto ctx = std::make_shared<HarnessContext>();
  QuitSignal quit;
  // Declared after app: destroyed before it, so every call has ended before App goes.
  CallThreads calls;
  std::thread startup;
  try {
    startup = std::thread([&app, ctx] { app->startup(ctx); });
  } catch (const std::system_error&) {
    app->startup(ctx);  // no thread to spare: start up before serving instead of beside it
  }

  InputLines input(quit.readFd());
  while (auto line = input.next()) {
    if (line->find_first_not_of(" \t\r") == std::string::npos) continue;
    std::string why;
    auto request = parseJson(*line, &why);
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
    Error started = calls.start([&app, &quit, id, name = *method, args = std::move(args)] {
      reply(id, dispatchText(*app, name, args));
      if (quitRequested) quit.fire();
    });
    if (started) reply(id, fail(started.message()));
  }
  calls.close();
  if (startup.joinable()) startup.join();
  app.reset();  // the engine stops its worker and background work and joins them
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace corb::desktop

int main() {
  try {
    return corb::desktop::serve();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corbellane-bridge: %s\n", e.what());
    return 1;
  }
}
