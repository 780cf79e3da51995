// Blocking work kept off the poll loop: connects (which may wait out their
// limit on a host that never answers) and device writes (which wait for
// their acknowledgement) run on a few threads of their own, each on a line
// that the poll loop leaves alone until the job's completion has run on
// the loop's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qvx::gw {

class Jobs {
 public:
  // A job runs on a worker and returns the completion the loop runs.
  using Job = std::function<std::function<void()>()>;
  explicit Jobs(unsigned threads);
  ~Jobs();  // lets running jobs end, drops queued ones
  Jobs(const Jobs &) = delete;
  Jobs &operator=(const Jobs &) = delete;

  void post(Job job);
  // Runs the completions of finished jobs on the caller's thread; the number run.
  unsigned drain();
  // Jobs posted whose completion has not run yet.
  unsigned pending() const;

 private:
  void work();
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  std::vector<std::function<void()>> done_;
  unsigned posted_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qvx::gw
