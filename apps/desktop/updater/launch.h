// Starting a downloaded installer as a process of its own.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corb/error.h"

namespace corb::updater {

// Collects the exit status of the programs this one started, so that none lingers as a zombie
// while this program runs. Its thread is started on first use; stop() (or the destructor)
// ends it and joins it. A child still running then is collected by the system once this
// program has ended.
class ChildReaper {
 public:
  ChildReaper() = default;
  ~ChildReaper() { stop(); }
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;

  // Fails when the reaper's thread cannot be started, or after stop().
  Error watch(pid_t pid);
  // Children started and not yet collected.
  size_t watching();
  void stop();

 private:
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<pid_t> children_;
  bool stopping_ = false;
  std::thread thread_;
};

// Starts the program at `path` with no arguments in a session of its own and returns without
// waiting for it; it keeps running after this program has quit, and `reaper` collects it if
// it ends first. Fails with the system's reason ("fork/exec <path>: permission denied") when
// it cannot be started.
Error startDetached(const std::string& path, ChildReaper& reaper);

}  // namespace corb::updater
