// Periodic tasks of the server, run on one background thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corb/json.h"

namespace corb::server {

class Scheduler {
 public:
  struct Task {
    std::string name;
    std::string type;      // what kind of work, for operators
    std::string schedule;  // readable schedule, e.g. "every 1h"
    int64_t everySeconds;
    std::function<void()> run;
    // The schedule text when it follows settings (the backup schedule); else `schedule`.
    std::function<std::string()> describe = nullptr;
    bool runAtStart = false;  // first run right after the start, then every everySeconds
    int64_t nextAt = 0;
    int64_t lastRunAt = 0;
    int64_t runs = 0;
    std::string lastStatus = "never";  // never, ok, failed
    std::string lastError;
  };
  void add(Task task);
  std::vector<Task> tasks() const;
  Json tasksJson() const;
  void start();
  void stop();
  bool running() const { return running_; }
  ~Scheduler() { stop(); }

 private:
  void loop();
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Task> tasks_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  bool stop_ = false;
};

}  // namespace corb::server
