#include "background.h"

#include <system_error>

namespace corb::sync {

Error BackgroundTask::request() {
  std::lock_guard lock(mu_);
  if (stopping_) return Error("the engine is shutting down");
  wanted_ = true;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error& e) {
      wanted_ = false;
      return Error(std::string("cannot start background work: ") + e.what());
    }
  }
  cv_.notify_one();
  return {};
}

void BackgroundTask::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_one();
  // Only the owner stops, once its own callers are gone, so nothing starts the thread anew.
  if (thread_.joinable()) thread_.join();
}

void BackgroundTask::loop() {
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [&] { return wanted_ || stopping_; });
    if (stopping_) return;
    wanted_ = false;
    lock.unlock();
    work_();
    lock.lock();
  }
}

}  // namespace corb::sync
