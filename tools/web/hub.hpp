// Hands the poll thread's events to the page's event streams. The poll
// thread publishes; each stream waits for what came after the last event it
// sent. Memory stays bounded: a stream that falls behind skips to the newest
// events (every poll event is a whole snapshot), and the newest event of each
// kind is kept for pages that connect later.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qvx::web {

class Hub {
 public:
  static constexpr std::size_t kKeep = 64;  // events kept for streams that lag

  // One Server-Sent Event, formatted once: "event: NAME\ndata: JSON\n\n".
  void publish(const std::string &name, const std::string &json);

  // The newest event of each kind, in a fixed order, for a stream that starts.
  std::vector<std::string> latest(std::uint64_t &seq) const;
  std::string latest_json(const std::string &name) const;

  // Waits up to `limit` for events after `seq`. False once stopped.
  bool wait(std::uint64_t &seq, std::vector<std::string> &out, std::chrono::milliseconds limit);

  void stop();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::uint64_t, std::string>> events_;
  std::map<std::string, std::pair<std::string, std::string>> latest_;  // name -> (event, json)
  std::uint64_t seq_ = 0;
  bool stopped_ = false;
};

}  // namespace qvx::web
