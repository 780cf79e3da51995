// A scripted RTU device on the far end of a pty, on its own thread: it takes
// each request frame off the line (a frame ends when the line has been quiet
// for a moment), records it and writes back whatever the script returns. It
// answers after the request came, as a device does, so it works whether or
// not the master discards queued input before it sends. It stops by itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvx::test {

class RtuResponder {
 public:
  using Bytes = std::vector<std::uint8_t>;
  // The reply bytes to a whole request frame; empty: no reply.
  using Script = std::function<Bytes(const Bytes &frame)>;

  RtuResponder(const std::string &tty, Script script, int lifetime_ms = 20000);
  ~RtuResponder();
  RtuResponder(const RtuResponder &) = delete;
  RtuResponder &operator=(const RtuResponder &) = delete;

  bool ok() const { return fd_ >= 0; }
  // Every request frame taken in so far, in order.
  std::vector<Bytes> frames() const;

 private:
  void run();

  Script script_;
  int fd_ = -1;
  std::int64_t deadline_ms_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<Bytes> frames_;
  std::thread thread_;
};

}  // namespace qvx::test
