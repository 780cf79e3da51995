/*
 * Watches a tty through a second descriptor: poll() sleeps until the first byte, then FIONREAD is
 * sampled every 2 ms to count the queued bytes without reading them. drop_queued() does read, and
 * as the queue belongs to the tty, those bytes are gone for the library's handle too.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "line_watch.hpp"

namespace qvx::cli {
namespace {

using Clock = std::chrono::steady_clock;

int ms_until(Clock::time_point t) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  // The floor of 0 matters: poll() takes a negative time-out as "wait forever".
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

bool LineWatch::open(const std::string &path) {
  close();
  // O_NONBLOCK lets the read loop in drop_queued() end on an empty queue instead of blocking.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  return fd_ >= 0;
}

void LineWatch::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void LineWatch::drop_queued() {
  if (fd_ < 0) return;
  std::uint8_t junk[256];
  while (::read(fd_, junk, sizeof junk) > 0) {
  }
}

std::size_t LineWatch::wait_for(std::size_t bytes, double ms_per_byte, double rest_limit_ms, Clock::time_point until) {
  if (fd_ < 0) {
    std::this_thread::sleep_until(until);
    return 0;
  }
  // The first byte wakes poll(); the queue stays readable from then on, so
  // the rest is watched in short sleeps.
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, ms_until(until)) <= 0) return 0;
  int last = -1;
  auto last_change = Clock::now();
  for (;;) {
    int queued = 0;
    if (::ioctl(fd_, FIONREAD, &queued) != 0 || queued < 0) return 0;
    const auto have = static_cast<std::size_t>(queued);
    const auto now = Clock::now();
    if (queued != last) last_change = now;
    last = queued;
    if (have > 0) {
      // The first test also guards the subtraction, which is unsigned and would wrap with more
      // than `bytes` queued. With 9 wanted, 7 queued and 0.5 ms per byte, the rest takes 1 ms, so
      // a limit of 1 ms returns 7 now.
      if (have >= bytes || static_cast<double>(bytes - have) * ms_per_byte <= rest_limit_ms) return have;
      if (now - last_change >= std::chrono::milliseconds(100)) return have;
    }
    if (now >= until) return have;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace qvx::cli
