/*
 * Worker threads take jobs from one queue and file each returned completion in a second list,
 * which `drain` empties on the caller's thread; one mutex guards both lists, the count and the
 * stop flag.
 */
#include "jobs.hpp"

namespace qvx::gw {

Jobs::Jobs(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

Jobs::~Jobs() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    queue_.clear();
  }
  cv_.notify_all();
  for (auto &t : threads_) t.join();
}

void Jobs::post(Job job) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(job));
    ++posted_;
  }
  cv_.notify_one();
}

unsigned Jobs::drain() {
  std::vector<std::function<void()>> done;
  {
    std::lock_guard lock(mu_);
    done.swap(done_);
    posted_ -= static_cast<unsigned>(done.size());
  }
  // Run without the lock: a completion that posts a job would otherwise deadlock on the mutex
  // `post` takes.
  for (auto &f : done) f();
  return static_cast<unsigned>(done.size());
}

unsigned Jobs::pending() const {
  std::lock_guard lock(mu_);
  return posted_;
}

void Jobs::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    auto completion = job();
    std::lock_guard lock(mu_);
    done_.push_back(std::move(completion));
  }
}

}  // namespace qvx::gw
