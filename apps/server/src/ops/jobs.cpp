/*
 * Runs submitted functions on worker threads that share one lock-guarded state: a ready line, a
 * list of retries waiting for their time, and counts by kind. submit() adds a job to the back of
 * the line and returns a future; work() takes jobs from the front, runs them with the lock
 * released, then settles the promise or parks the job for another attempt. stop() lets running
 * jobs finish and fails those still queued. Jobs submitted before start() wait in the line until
 * there are workers.
 */
#include "ops/jobs.h"

#include <algorithm>
#include <stdexcept>

namespace corb::server {

void JobQueue::start(int workers) {
  std::lock_guard lock(mu_);
  // A second call adds no threads, and a stopped queue cannot be started again.
  if (!threads_.empty() || stop_) return;
  for (int i = 0; i < std::max(1, workers); ++i) threads_.emplace_back([this] { work(); });
}

JobQueue::~JobQueue() {
  stop();
}

void JobQueue::stop() {
  std::vector<Job> dropped;
  {
    std::lock_guard lock(mu_);
    if (stop_) return;
    stop_ = true;
    for (auto& j : ready_) dropped.push_back(std::move(j));
    for (auto& j : waiting_) dropped.push_back(std::move(j));
    ready_.clear();
    waiting_.clear();
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  // Promises are settled after the workers have ended and without the lock held, so code waiting
  // on a future can call the queue again.
  for (auto& j : dropped) {
    j.done->set_exception(std::make_exception_ptr(std::runtime_error("the server is stopping")));
  }
}

std::future<void> JobQueue::submit(const std::string& kind, std::function<void()> fn,
                                   Options options) {
  Job job{kind,
          std::move(fn),
          std::move(options),
          0,
          std::chrono::steady_clock::now(),
          std::make_shared<std::promise<void>>()};
  auto future = job.done->get_future();
  {
    std::lock_guard lock(mu_);
    if (stop_) {
      job.done->set_exception(
          std::make_exception_ptr(std::runtime_error("the server is stopping")));
      return future;
    }
    ++kindCounts(kind).pending;
    ready_.push_back(std::move(job));
  }
  cv_.notify_one();
  return future;
}

void JobQueue::work() {
  std::unique_lock lock(mu_);
  while (true) {
    // Retries that came due join the end of the line.
    auto now = std::chrono::steady_clock::now();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->notBefore <= now) {
        Counts& k = kindCounts(it->kind);
        --k.retry;
        ++k.pending;
        ready_.push_back(std::move(*it));
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
    // Tested after each job and each wake-up, before another job is taken.
    if (stop_) return;
    if (ready_.empty()) {
      if (waiting_.empty()) {
        cv_.wait(lock);
      } else {
        // Sleeps only until the earliest retry is due; a new job or stop() wakes the worker
        // sooner. The loop then looks at everything again, so a spurious wake-up does no harm.
        auto next =
            std::min_element(waiting_.begin(), waiting_.end(), [](const Job& a, const Job& b) {
              return a.notBefore < b.notBefore;
            })->notBefore;
        cv_.wait_until(lock, next);
      }
      continue;
    }
    Job job = std::move(ready_.front());
    ready_.pop_front();
    Counts& k = kindCounts(job.kind);
    --k.pending;
    ++k.active;
    ++job.attempt;
    lock.unlock();
    std::exception_ptr error;
    std::string message;
    try {
      job.fn();
    } catch (const std::exception& e) {
      error = std::current_exception();
      message = e.what();
    } catch (...) {
      error = std::current_exception();
      message = "unknown failure";
    }
    lock.lock();
    Counts& after = kindCounts(job.kind);
    --after.active;
    if (!error) {
      ++after.completed;
      job.done->set_value();
      continue;
    }
    // The attempt was counted before the run: with attempts = 3, runs 1 and 2 are parked on
    // failure and run 3 is final. The promise travels with the job, so the caller's future stays
    // open meanwhile. Once stopping, a failure is final at once.
    if (job.attempt < job.options.attempts && !stop_) {
      ++after.retry;
      job.notBefore = std::chrono::steady_clock::now() + job.options.retryDelay;
      waiting_.push_back(std::move(job));
      cv_.notify_all();
      continue;
    }
    ++after.failed;
    auto onFailure = job.options.onFailure;
    auto done = job.done;
    lock.unlock();
    // Runs before the future is settled, so a caller woken by the failure finds this handler
    // finished. Its own exceptions are swallowed, as they would otherwise end the worker thread
    // and with it the process.
    if (onFailure) {
      try {
        onFailure(message);
      } catch (...) {
      }
    }
    done->set_exception(error);
    lock.lock();
  }
}

JobQueue::Counts JobQueue::counts() const {
  std::lock_guard lock(mu_);
  Counts total;
  for (const auto& [kind, c] : byKind_) {
    total.active += c.active;
    total.pending += c.pending;
    total.retry += c.retry;
    total.completed += c.completed;
    total.failed += c.failed;
  }
  return total;
}

std::map<std::string, JobQueue::Counts> JobQueue::countsByKind() const {
  std::lock_guard lock(mu_);
  return byKind_;
}

}  // namespace corb::server
