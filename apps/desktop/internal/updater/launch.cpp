#include "updater/launch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cstring>
#include <thread>

extern char** environ;

namespace corb::updater {

Error startDetached(const std::string& path) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A clean signal state: the host's threads may block or ignore signals the installer needs.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  // Only the standard streams are passed on: the installer has no business with the program's
  // store, sockets or window connection.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  int rc = path.find('\0') != std::string::npos
               ? EINVAL
               : posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::string reason = std::strerror(rc);
    if (!reason.empty())
      reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return Error("fork/exec " + path + ": " + reason);
  }
  // Collect its exit status whenever it ends, so it never lingers as a zombie while we run.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return {};
}

}  // namespace corb::updater
