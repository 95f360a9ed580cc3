// corbellane-server: the reference accounting server.
#include <csignal>
#include <cstdio>
#include <thread>

#include "app.h"
#include "corb/timefmt.h"
#include "demo/seed.h"

namespace {
// Starts the server in fixed steps: settings, application, optional one-off work, port, signal
// handlers, serving. A failed step prints its reason and ends the program, with 2 for bad settings
// and 1 for later failures. The signal handler reaches the application through this pointer, which
// is set only around serving.
corb::server::App* gApp = nullptr;
void onSignal(int) {
  if (gApp) gApp->stop();
}
}  // namespace

int main(int argc, char** argv) {
  using namespace corb::server;
  auto settings = loadSettings(argc, argv);
  if (!settings.ok()) {
    if (!settings.err.message().empty()) {
      std::fprintf(stderr, "corbellane-server: %s\n\n", settings.err.message().c_str());
    }
    std::fputs(usageText().c_str(), stderr);
    return 2;
  }
  auto app = App::create(settings.value);
  if (!app.ok()) {
    std::fprintf(stderr, "%s corbellane-server: %s\n", corb::localLogStamp(corb::nowUnix()).c_str(),
                 app.err.message().c_str());
    return 1;
  }
  // Lifting a ban is a run of its own: it ends here with 0, whether or not there was a ban, before
  // a port is bound.
  if (!settings.value.unban.empty()) {
    bool lifted = app.value->guard().lift(settings.value.unban);
    std::printf("%s\n", lifted ? ("The ban of " + settings.value.unban + " was lifted.").c_str()
                               : (settings.value.unban + " is not banned.").c_str());
    return 0;
  }
  if (settings.value.demo) {
    auto seeded = seedDemo(app.value->db(), settings.value.dataDir, settings.value.demoPassword);
    if (!seeded.ok()) {
      std::fprintf(stderr, "corbellane-server: demo: %s\n", seeded.err.message().c_str());
      return 1;
    }
    std::printf("%s\n", seeded.value.c_str());
  }
  auto port = app.value->bind();
  if (!port.ok()) {
    std::fprintf(stderr, "%s corbellane-server: %s\n", corb::localLogStamp(corb::nowUnix()).c_str(),
                 port.err.message().c_str());
    return 1;
  }
  // Set before the handlers are installed, so that a signal arriving at once finds the application
  // to stop.
  gApp = app.value.get();
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  // Otherwise writing to a connection the client has closed would end the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  std::printf("corbellane-server: serving http://%s:%d/api (data in %s)\n",
              settings.value.host.c_str(), port.value, settings.value.dataDir.c_str());
  // Output to a pipe or file is buffered, so without this the line could stay unseen while the
  // server runs.
  std::fflush(stdout);
  app.value->serve();
  gApp = nullptr;
  return 0;
}
