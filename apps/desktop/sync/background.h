// Work the engine runs in the background on a thread of its own, outside the auto-sync worker:
// started on request, run once more when asked again while it runs, and stopped and joined
// before the engine that owns it goes away.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "corb/error.h"

namespace corb::sync {

class BackgroundTask {
 public:
  explicit BackgroundTask(std::function<void()> work) : work_(std::move(work)) {}
  ~BackgroundTask() { stop(); }
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  // Runs the work soon on the task's thread, starting the thread on first use. Requests that
  // arrive while the work runs fold into one more run after it. Fails only when the thread
  // cannot be started, or after stop().
  Error request();

  // Takes no more requests, lets a run in progress end, and joins the thread. A request that
  // was waiting is dropped.
  void stop();

 private:
  void loop();

  const std::function<void()> work_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool wanted_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace corb::sync
