/*
 * Runs repeating tasks one after another on a single background thread, so a slow task holds back
 * the others. The loop walks the task list, runs what is due, then sleeps until it is notified or
 * five seconds pass. One mutex guards the list and the stop flag; it is released while a task's
 * function runs, so tasks can be added and listed meanwhile.
 */
#include "ops/scheduler.h"

#include <chrono>
#include <cstdio>

#include "corb/timefmt.h"

namespace corb::server {

void Scheduler::add(Task task) {
  std::lock_guard lock(mu_);
  // With everySeconds = 3600, a task added at 1000 is first due at 4600, or at once with
  // runAtStart.
  task.nextAt = nowUnix() + (task.runAtStart ? 0 : task.everySeconds);
  tasks_.push_back(std::move(task));
  cv_.notify_all();
}

std::vector<Scheduler::Task> Scheduler::tasks() const {
  std::lock_guard lock(mu_);
  return tasks_;
}

Json Scheduler::tasksJson() const {
  Json out = Json::array();
  // Walks a copy of the list, so describe() is called without the mutex held.
  for (const auto& t : tasks()) {
    out.push_back({{"name", t.name},
                   {"type", t.type},
                   {"schedule", t.describe ? t.describe() : t.schedule},
                   {"next_run_at", t.nextAt > 0 ? Json(utcText(t.nextAt)) : Json()},
                   {"last_run_at", t.lastRunAt > 0 ? Json(utcText(t.lastRunAt)) : Json()},
                   {"last_status", t.lastStatus},
                   {"last_error", t.lastError},
                   {"runs", t.runs}});
  }
  return out;
}

void Scheduler::start() {
  std::lock_guard lock(mu_);
  if (running_) return;
  stop_ = false;
  running_ = true;
  thread_ = std::thread([this] { loop(); });
}

void Scheduler::stop() {
  {
    std::lock_guard lock(mu_);
    // Set under the mutex so that the loop cannot miss it between its check and its wait.
    stop_ = true;
  }
  cv_.notify_all();
  // Waits for a task in progress to finish, so a task must not call this itself.
  if (thread_.joinable()) thread_.join();
  running_ = false;
}

void Scheduler::loop() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    // By index: a task added while another runs must not invalidate the walk.
    for (size_t i = 0; i < tasks_.size() && !stop_; ++i) {
      int64_t now = nowUnix();
      if (tasks_[i].nextAt > now) continue;
      // Set before the run and counted from its start, so a failing task also waits a full period.
      tasks_[i].nextAt = now + tasks_[i].everySeconds;
      // Copied because add() may reallocate the list once the lock is released.
      auto fn = tasks_[i].run;
      std::string name = tasks_[i].name;
      lock.unlock();
      std::string error;
      try {
        fn();
      } catch (const std::exception& e) {
        error = e.what();
        std::fprintf(stderr, "%s task %s failed: %s\n", localLogStamp(nowUnix()).c_str(),
                     name.c_str(), e.what());
      }
      lock.lock();
      tasks_[i].lastRunAt = now;
      ++tasks_[i].runs;
      tasks_[i].lastStatus = error.empty() ? "ok" : "failed";
      tasks_[i].lastError = error;
    }
    if (stop_) return;
    cv_.wait_for(lock, std::chrono::seconds(5));
  }
}

}  // namespace corb::server
