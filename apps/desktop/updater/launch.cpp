#include "updater/launch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "corb/fs.h"

extern char** environ;

namespace corb::updater {

Error startDetached(const std::string& path, ChildReaper& reaper) {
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
  if (rc != 0) return files::Failure{rc, "fork/exec", path}.error();
  // Collect its exit status whenever it ends, so it never lingers as a zombie while we run.
  // Without a watcher it stays a zombie only until this program ends, which is no reason to
  // report a failed start: the installer runs.
  (void)reaper.watch(pid);
  return {};
}

Error ChildReaper::watch(pid_t pid) {
  std::lock_guard lock(mu_);
  if (stopping_) return Error("the reaper has stopped");
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error& e) {
      return Error(std::string("cannot watch the child: ") + e.what());
    }
  }
  children_.push_back(pid);
  cv_.notify_one();
  return {};
}

size_t ChildReaper::watching() {
  std::lock_guard lock(mu_);
  return children_.size();
}

void ChildReaper::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void ChildReaper::loop() {
  // Looks a few times a second while a child runs; asleep otherwise. waitpid with WNOHANG
  // never blocks, so a stop is seen at once.
  constexpr auto kLookEvery = std::chrono::milliseconds(200);
  std::unique_lock lock(mu_);
  while (!stopping_) {
    std::erase_if(children_, [](pid_t pid) {
      pid_t done = ::waitpid(pid, nullptr, WNOHANG);
      return done == pid || (done < 0 && errno == ECHILD);  // collected, or not ours to wait for
    });
    if (children_.empty()) {
      cv_.wait(lock, [&] { return stopping_ || !children_.empty(); });
    } else {
      cv_.wait_for(lock, kLookEvery, [&] { return stopping_; });
    }
  }
}

}  // namespace corb::updater
