// corbellane-app: opens the credential store, creates App and runs the window shell with it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app.h"
#include "build_settings.h"
#include "corb/timefmt.h"
#include "shell/shell.h"

int main() {
  using namespace corb::desktop;

  auto kc = NewKeychain();
  UpdateSettings updates{build::kVersion, build::kDefaultUpdateFeedURL,
                         build::kDefaultUpdatePublicKey};
  // Lives until the process ends: the engine's worker may be in the middle of a pass when the
  // window closes (the shell has joined its own threads by then).
  App* app = new App(kc, makeUpdateService(updates));

  ShellOptions options;
  options.title = "corbellane-app";
  options.width = 1280;
  options.height = 800;
  options.minWidth = 1000;
  options.minHeight = 700;
  options.background[0] = 10;
  options.background[1] = 10;
  options.background[2] = 15;
  options.background[3] = 1;  // painted opaque by the shell
  const char* envURL = std::getenv("VITE_API_URL");
  options.apiURL = chooseAPIURL(envURL ? envURL : "", build::kDefaultAPIURL);

  corb::Error err = runShell(*app, options);
  std::fflush(stdout);
  if (err) {
    std::string line = corb::localLogStamp(corb::nowUnix()) + " " + err.message() + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  // Quit at once, without waiting for a sync pass in progress (up to a request's time limit per
  // step) and without tearing anything down: nothing is freed, so the worker still running
  // cannot reach freed memory. Every thread of the host itself has been joined already.
  std::fflush(stderr);
  std::_Exit(0);
}
