// Bridge calls run each on a thread of their own, so calls overlap. Every such thread is owned
// here: finished threads are joined as new calls start, and close() refuses further calls and
// joins the rest, so no call outlives the App it works on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "corb/error.h"

namespace corb::desktop {

class CallThreads {
 public:
  // `ended` runs on a call's thread after the call has ended and is no longer counted as
  // running (a waiting loop uses it to look again).
  explicit CallThreads(std::function<void()> ended = {}) : ended_(std::move(ended)) {}
  ~CallThreads() { close(); }
  CallThreads(const CallThreads&) = delete;
  CallThreads& operator=(const CallThreads&) = delete;

  // Runs `call` on a new thread. Fails, without running it, when no thread can be started or
  // after close().
  Error start(std::function<void()> call);

  // Calls that have not ended yet.
  size_t running();

  // Refuses further calls, waits for the running ones to end and joins every thread.
  void close();

 private:
  void joinEnded();  // mu_ held

  const std::function<void()> ended_;
  std::mutex mu_;
  std::condition_variable idle_;
  bool closed_ = false;
  size_t running_ = 0;
  uint64_t nextId_ = 0;
  std::map<uint64_t, std::thread> threads_;
  std::vector<uint64_t> endedIds_;
};

}  // namespace corb::desktop
