#include "call_threads.h"

#include <string>
#include <system_error>

namespace corb::desktop {

Error CallThreads::start(std::function<void()> call) {
  std::lock_guard lock(mu_);
  if (closed_) return Error(ErrorCode::Unavailable, "the program is closing");
  joinEnded();
  uint64_t id = nextId_++;
  try {
    // The new thread waits for mu_ before it can report its end, so it is always in threads_
    // by then.
    threads_.emplace(id, std::thread([this, id, call = std::move(call)] {
                       call();
                       {
                         std::lock_guard ended(mu_);
                         endedIds_.push_back(id);
                         --running_;
                       }
                       idle_.notify_all();
                       if (ended_) ended_();
                     }));
  } catch (const std::system_error& e) {
    return Error(std::string("cannot start the call: ") + e.what());
  }
  ++running_;
  return {};
}

size_t CallThreads::running() {
  std::lock_guard lock(mu_);
  return running_;
}

void CallThreads::close() {
  std::map<uint64_t, std::thread> threads;
  {
    std::unique_lock lock(mu_);
    closed_ = true;
    idle_.wait(lock, [&] { return running_ == 0; });
    threads.swap(threads_);
    endedIds_.clear();
  }
  for (auto& [id, thread] : threads) thread.join();
}

void CallThreads::joinEnded() {
  // These threads have done their work; joining waits at most for their last few steps.
  for (uint64_t id : endedIds_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;
    it->second.join();
    threads_.erase(it);
  }
  endedIds_.clear();
}

}  // namespace corb::desktop
