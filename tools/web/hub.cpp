/*
 * Numbers each published event and keeps it twice: in a bounded queue for running streams, and by
 * name in latest_ for new ones. A stream calls latest first, then passes the seq it got to each
 * wait.
 */
#include "hub.hpp"

namespace qvx::web {

void Hub::publish(const std::string &name, const std::string &json) {
  std::string ev = "event: " + name + "\ndata: " + json + "\n\n";
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Copies ev before the next line moves it away.
    latest_[name] = {ev, json};
    events_.emplace_back(++seq_, std::move(ev));
    while (events_.size() > kKeep) events_.pop_front();
  }
  cv_.notify_all();
}

std::vector<std::string> Hub::latest(std::uint64_t &seq) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const char *name : {"hello", "settings", "poll"}) {
    const auto it = latest_.find(name);
    if (it != latest_.end()) out.push_back(it->second.first);
  }
  // Taken under the same lock as the events, so the first wait neither repeats nor misses one.
  seq = seq_;
  return out;
}

std::string Hub::latest_json(const std::string &name) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = latest_.find(name);
  return it == latest_.end() ? "null" : it->second.second;
}

bool Hub::wait(std::uint64_t &seq, std::vector<std::string> &out, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, limit, [&] { return stopped_ || seq_ > seq; });
  if (stopped_) return false;
  // A reader at 10 when the queue holds 47 to 110 gets those 64 and loses 11 to 46. After a plain
  // timeout nothing is added and the result is still true.
  for (const auto &[n, ev] : events_)
    if (n > seq) out.push_back(ev);
  seq = seq_;
  return true;
}

void Hub::stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

}  // namespace qvx::web
