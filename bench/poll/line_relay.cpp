#include "line_relay.hpp"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "cpus.hpp"

namespace bench {
namespace {

using Ns = std::int64_t;

Ns now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return Ns{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Sleeps most of the way and spins the rest: a plain sleep overshoots by
// tens of microseconds (more on a busy VM), most of a byte time at 115200.
void wait_until(Ns t) {
  constexpr Ns kSpin = 200000;
  if (t - now_ns() > kSpin) {
    const Ns s = t - kSpin;
    timespec ts{static_cast<time_t>(s / 1000000000), static_cast<long>(s % 1000000000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
  }
  while (now_ns() < t) {
  }
}

}  // namespace

LineRelay::LineRelay(std::uint32_t baud, int cpu_a, int cpu_b) : baud_(baud) {
  for (int i = 0; i < 2; ++i) {
    char name[256] = {};
    if (::openpty(&master_[i], &slave_[i], name, nullptr, nullptr) != 0) return;
    termios t{};
    ::tcgetattr(slave_[i], &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_[i], TCSANOW, &t);
    path_[i] = name;
  }
  threads_[0] = std::thread([this, cpu_a] { pump(master_[0], master_[1], cpu_a); });
  threads_[1] = std::thread([this, cpu_b] { pump(master_[1], master_[0], cpu_b); });
  ok_ = true;
}

LineRelay::~LineRelay() {
  stop_ = true;
  for (auto &t : threads_)
    if (t.joinable()) t.join();
  for (int i = 0; i < 2; ++i) {
    if (master_[i] >= 0) ::close(master_[i]);
    if (slave_[i] >= 0) ::close(slave_[i]);
  }
}

// A byte starts on the line when the line is free and the byte is there,
// and is at the far end one byte time later.
void LineRelay::pump(int from, int to, int cpu) {
  pin_self(cpu);  // this thread only
  const Ns byte_ns = static_cast<Ns>(10.0e9 / baud_);
  Ns line_free = 0;
  std::uint8_t buf[512];
  while (!stop_) {
    pollfd p{from, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n <= 0) continue;
    const Ns arrived = now_ns();
    if (line_free < arrived) line_free = arrived;
    for (ssize_t i = 0; i < n; ++i) {
      line_free += byte_ns;
      wait_until(line_free);
      while (::write(to, &buf[i], 1) < 0 && errno == EINTR) {
      }
    }
  }
}

}  // namespace bench
