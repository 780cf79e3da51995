// Watches the input queue of the serial line the library reads, without
// taking bytes from it, so the poller can hand a reply to the collecting
// call as soon as it is in instead of after a fixed wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace qvx::cli {

class LineWatch {
 public:
  LineWatch() = default;
  ~LineWatch() { close(); }
  LineWatch(const LineWatch &) = delete;
  LineWatch &operator=(const LineWatch &) = delete;

  // Opens a second, read-only handle on the tty; false where that is not
  // possible (then wait_for() only sleeps and hears nothing).
  bool open(const std::string &path);
  void close();
  bool ok() const { return fd_ >= 0; }

  // Drops the bytes queued now: sent before the next request, they cannot
  // be its reply (a late reply to an earlier one, noise).
  void drop_queued();

  // Returns once `bytes` are queued, or once bytes came and the rest of
  // them, at `ms_per_byte` each, fits in `rest_limit_ms`, or once bytes came
  // and no more followed for 100 ms, or at `until`. Gives the bytes queued
  // then: 0 when the device has not been heard.
  std::size_t wait_for(std::size_t bytes, double ms_per_byte, double rest_limit_ms,
                       std::chrono::steady_clock::time_point until);

 private:
  int fd_ = -1;
};

}  // namespace qvx::cli
