#include "stop.hpp"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>

namespace sim {

namespace {

// Set by a signal handler and read by every thread: a lock-free atomic is
// safe for both.
std::atomic<int> g_signalled{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::chrono::steady_clock::time_point g_start;
double g_limit = 0;

void on_signal(int) { g_signalled = 1; }

}  // namespace

void start_clock(double seconds) {
  g_start = std::chrono::steady_clock::now();
  g_limit = seconds;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A client that vanishes mid-reply must not kill the server.
  signal(SIGPIPE, SIG_IGN);
}

double elapsed() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
}

bool should_stop() { return g_signalled != 0 || (g_limit > 0 && elapsed() >= g_limit); }

void request_stop() { g_signalled = 1; }

int poll_timeout_ms() {
  constexpr int kTick = 250;
  if (g_limit <= 0) return kTick;
  double left_ms = (g_limit - elapsed()) * 1000.0;
  // The + 1 makes up for the cast's truncation: with 0.4 ms left the poll waits 1 ms instead of
  // spinning at 0. Past the limit the clamp gives 0.
  return std::clamp(static_cast<int>(left_ms) + 1, 0, kTick);
}

int poll_timeout_ms(std::chrono::steady_clock::time_point deadline) {
  const int tick = poll_timeout_ms();
  const auto now = std::chrono::steady_clock::now();
  if (deadline <= now) return 0;
  if (deadline - now >= std::chrono::milliseconds(tick)) return tick;
  // Rounded up, so the poll does not wake just before the deadline.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
}

}  // namespace sim
