// The background job queue: a few worker threads that run slow work (document and report
// files, backups) in order, with retries for the kinds that ask for them. Its counts are what
// the background-jobs screen shows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corb::server {

class JobQueue {
 public:
  struct Options {
    int attempts = 1;  // runs at most this often; a failure with runs left waits and retries
    std::chrono::milliseconds retryDelay{60000};
    // Told about the final failure (after the last attempt), on the worker thread.
    std::function<void(const std::string& error)> onFailure;
  };

  struct Counts {
    int64_t active = 0;     // running now
    int64_t pending = 0;    // waiting for a worker
    int64_t retry = 0;      // failed, waiting to run again
    int64_t completed = 0;  // finished since the server started
    int64_t failed = 0;     // failed for good since the server started
  };

  JobQueue() = default;
  ~JobQueue();
  // Starts the worker threads (once).
  void start(int workers);
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Queues fn; the future holds its outcome (the exception of the last attempt when it failed).
  std::future<void> submit(const std::string& kind, std::function<void()> fn, Options options);
  std::future<void> submit(const std::string& kind, std::function<void()> fn) {
    return submit(kind, std::move(fn), Options{});
  }
  // Runs fn on the queue and waits for it; exceptions come back to the caller.
  void run(const std::string& kind, std::function<void()> fn) { submit(kind, std::move(fn)).get(); }

  Counts counts() const;
  std::map<std::string, Counts> countsByKind() const;
  int workers() const { return static_cast<int>(threads_.size()); }
  void stop();

 private:
  struct Job {
    std::string kind;
    std::function<void()> fn;
    Options options;
    int attempt = 0;
    std::chrono::steady_clock::time_point notBefore;
    std::shared_ptr<std::promise<void>> done;
  };
  void work();
  Counts& kindCounts(const std::string& kind) { return byKind_[kind]; }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> ready_;
  std::vector<Job> waiting_;  // retries not yet due
  std::map<std::string, Counts> byKind_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

}  // namespace corb::server
